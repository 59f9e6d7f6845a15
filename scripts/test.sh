#!/usr/bin/env bash
# Installs what is missing (the service's needs and the test tools), builds the
# debug configuration and runs every test through CTest, then the same under
# the sanitizers, then each fuzz target briefly. The test set-up starts its own
# throwaway MariaDB. The cluster and image suites (labels `cluster` and
# `image`) run once, in the debug build, under CI=true or when asked for by
# label. At the end it lists what did not run: a skipped test, a suite or a
# pass left out or impossible here. With CI=true anything on that list fails
# the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --test

# Run in a private network namespace when possible, so that the fixed port 3030
# and the test database never meet another server of this machine.
if [ "${QUIZ_IN_NETNS:-}" != 1 ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null &&
   unshare -n true 2>/dev/null; then
  exec env QUIZ_IN_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

not_run=()  # one line for each thing that did not run

report_not_run() {
  local status=$? suite
  for suite in cluster image; do
    grep -v 'Not Run' "$ran" | grep -q " e2e_$suite " ||
      not_run+=("$suite suite (label $suite; runs under CI=true or with -L $suite)")
  done
  rm -f "$ran"
  if [ ${#not_run[@]} -gt 0 ]; then
    echo >&2
    echo "Did not run:" >&2
    printf '  %s\n' "${not_run[@]}" >&2
    if [ "${CI:-}" = true ] && [ "$status" = 0 ]; then
      echo "CI=true: a run that leaves anything out fails." >&2
      status=1
    fi
  fi
  exit "$status"
}

ran=$(mktemp)  # CTest's result lines of every pass, to tell which suites ran
trap report_not_run EXIT

# ctest with the given preset. Tests CTest reports as skipped (status 77, see
# tests/support/gtest_main.cpp) go on the list, with each skipped
# GoogleTest case and its reason.
run_ctest() {
  local preset=$1
  shift
  local out status=0
  out=$(mktemp)
  ctest --preset "$preset" -j "$(nproc)" "$@" | tee "$out" || status=$?
  grep -E '^ *[0-9]+/[0-9]+ Test +#' "$out" >>"$ran" || true
  local line
  while IFS= read -r line; do
    not_run+=("$preset: $line")
  done < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/test \1/p' "$out"
           # GoogleTest writes "<file>:<line>: Skipped", the reason, then "[  SKIPPED ] Suite.Case (N ms)".
           awk '/: Skipped$/ { getline reason }
                /^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)$/ { print "  case " $4 ": " reason; reason = "" }' \
             "build/$preset/Testing/Temporary/LastTest.log" 2>/dev/null)
  rm -f "$out"
  return "$status"
}

preset=${QUIZ_TEST_PRESET:-debug}
suites='cluster|image'
# Label arguments of the caller (-L, -LE) choose the tests of the first pass
# alone; without them it leaves the two suites out, and under CI=true a second
# pass runs them (with the caller's other arguments).
own_labels=0
for arg in "$@"; do
  case "$arg" in -L* | --label-regex* | --label-exclude*) own_labels=1 ;; esac
done
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
if [ "$own_labels" = 1 ]; then
  run_ctest "$preset" "$@"
else
  run_ctest "$preset" "$@" -LE "$suites"
  [ "${CI:-}" != true ] || run_ctest "$preset" "$@" -L "$suites"
fi

# The same tests under AddressSanitizer, LeakSanitizer and UBSan (any finding
# fails its test), always without the two suites (the last -LE is the one
# CTest applies). QUIZ_SANITIZE=0 leaves this pass out.
if [ "$preset" != asan-ubsan ]; then
  if [ "${QUIZ_SANITIZE:-1}" = 0 ]; then
    not_run+=("sanitizer pass (QUIZ_SANITIZE=0)")
  elif ctest --preset "$preset" -N "$@" -LE "$suites" | grep -q '^Total Tests: 0$'; then
    not_run+=("sanitizer pass (the chosen tests are only the cluster or image suite)")
  else
    cmake --preset asan-ubsan >/dev/null
    cmake --build --preset asan-ubsan
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest asan-ubsan "$@" -LE "$suites"
  fi
fi

# Every fuzz target briefly on its seed corpus (needs clang-16); fails on a
# crash. QUIZ_FUZZ_SECONDS sets the time per target, 0 leaves this pass out.
fuzz_seconds=${QUIZ_FUZZ_SECONDS:-10}
if [ "$fuzz_seconds" = 0 ]; then
  not_run+=("fuzz pass (QUIZ_FUZZ_SECONDS=0)")
elif ! command -v clang++-16 >/dev/null; then
  not_run+=("fuzz pass (clang++-16 not found)")
else
  fuzz/run.sh "$fuzz_seconds"
fi
