#!/usr/bin/env bash
# Installs what is missing, builds the debug configuration and runs every test
# through CTest, then the same under the sanitizers, then each fuzz target
# briefly. The test set-up starts its own throwaway MariaDB.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

# Run in a private network namespace when possible, so that the fixed port 3030
# and the test database never meet another server of this machine.
if [ "${QUIZ_IN_NETNS:-}" != 1 ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null &&
   unshare -n true 2>/dev/null; then
  exec env QUIZ_IN_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

preset=${QUIZ_TEST_PRESET:-debug}
# The cluster and image suites (labels `cluster` and `image`) run only when
# asked for by label: `scripts/test.sh -L cluster` or `-L image`.
case " $* " in
  *" -L "* | *" --label-regex"*) ;;
  *) set -- -LE 'cluster|image' "$@" ;;
esac
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" -j "$(nproc)" "$@"

# The same suite under AddressSanitizer, LeakSanitizer and UBSan (any finding
# fails its test). QUIZ_SANITIZE=0 skips this pass.
if [ "${QUIZ_SANITIZE:-1}" != 0 ] && [ "$preset" != asan-ubsan ]; then
  cmake --preset asan-ubsan >/dev/null
  cmake --build --preset asan-ubsan
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --preset asan-ubsan -j "$(nproc)" "$@"
fi

# Every fuzz target briefly on its seed corpus (needs clang-16); fails on a
# crash. QUIZ_FUZZ_SECONDS sets the time per target, 0 skips this pass.
fuzz_seconds=${QUIZ_FUZZ_SECONDS:-10}
if [ "$fuzz_seconds" != 0 ]; then
  if command -v clang++-16 >/dev/null; then
    fuzz/run.sh "$fuzz_seconds"
  else
    echo "fuzz: clang++-16 not found, fuzz pass skipped" >&2
  fi
fi
