#!/usr/bin/env bash
# node-test.sh NODE FILE...: runs `NODE --test` on the files; ends with status
# 77 (CTest's skipped status here) when a test was skipped and none failed.
set -uo pipefail
node=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$node" --test "$@" 2>&1 | tee "$out"
status=${PIPESTATUS[0]}
if [ "$status" = 0 ] && grep -q '^# skipped [1-9]' "$out"; then
  exit 77
fi
exit "$status"
