#!/usr/bin/env bash
# Installs what is missing, builds the debug configuration and runs every test
# through CTest. The test set-up starts its own throwaway MariaDB.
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
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" -j "$(nproc)" "$@"
