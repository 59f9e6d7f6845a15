#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang-16) and runs each one for a
# bounded time on its seed corpus, then prints the executions per target.
# Fails when a target crashes, leaks, hits undefined behaviour or times out;
# the input that did it is kept under build/fuzz/work/artifacts/<target>/.
#
#   fuzz/run.sh [seconds-per-target] [target...]     (default: 20 s, every target)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
[ $# -gt 0 ] && shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(json_bind jwt_verify parse_date text_codecs paging lambda_event engine_request)
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

bin=build/fuzz/fuzz
work=build/fuzz/work
failed=()
for target in "${targets[@]}"; do
  # New inputs go to the work corpus; the seed corpus in the repository stays as it is.
  mkdir -p "$work/corpus/$target" "$work/artifacts/$target"
  log="$work/$target.log"
  status=ok
  if ! "$bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -close_fd_mask=1 -artifact_prefix="$work/artifacts/$target/" \
      "$work/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    status=FAILED
    failed+=("$target")
    tail -n 60 "$log"
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  printf 'fuzz %-16s %-6s %12s executions in %s s\n' "$target" "$status" "${execs:-?}" "$seconds"
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failing targets: ${failed[*]} (inputs in $work/artifacts/)" >&2
  exit 1
fi
echo "fuzz: $(( ${#targets[@]} - ${#failed[@]} )) passed, ${#failed[@]} failed"
