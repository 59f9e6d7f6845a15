#!/usr/bin/env bash
# Checks the include rules between the layers (see "Layers" in README.md):
# every #include "..." of a folder's sources must stay within what that folder
# may use. Prints each line that breaks a rule and exits 1 if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
# forbid FOLDERS... -- PATTERN WHY: no source under the folders includes a
# project header whose path matches the extended regular expression PATTERN.
forbid() {
  local folders=() pattern why
  while [ "$1" != -- ]; do folders+=("$1"); shift; done
  shift
  pattern=$1 why=$2
  local hits
  hits=$(grep -rnE --include='*.cpp' --include='*.hpp' "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($pattern)" \
         "${folders[@]}" 2>/dev/null || true)
  if [ -n "$hits" ]; then
    echo "$why:"
    printf '  %s\n' "$hits"
    status=1
  fi
}

primitives=(platform/core platform/text platform/time platform/json platform/jwt platform/crypto
            platform/mysql platform/fiber platform/console)

forbid platform -- 'internal/|cmd/|docs/' "platform never includes the service"
forbid internal/repositories internal/database internal/services internal/models -- \
  'platform/web/|platform/lambda/|platform/swagger/|boost/beast' "storage and services never include the HTTP engine"
forbid "${primitives[@]}" -- 'platform/metrics/' "primitives never name metrics (they report through what they are handed)"
forbid platform/fiber -- 'platform/web/|platform/mysql/|platform/lambda/|boost/beast' \
  "the task layer knows no protocol"
forbid internal/repositories -- 'internal/(services|controllers|middleware|routers|admin)/' \
  "repositories depend on nothing above them"
forbid internal/services -- 'internal/(controllers|middleware|routers|admin)/' "services depend on nothing above them"
forbid internal/controllers -- 'internal/(routers|admin)/' "controllers depend on nothing above them"
forbid internal/admin internal/controllers internal/database internal/middleware internal/models \
  internal/repositories internal/routers internal/services -- 'internal/helpers/' "only the entry point reads the settings"
exit "$status"
