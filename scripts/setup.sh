#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine (idempotent).
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libboost1.81-dev libboost-url1.81-dev libboost-json1.81-dev libboost-context1.81-dev
  libmariadb-dev libssl-dev libcrypt-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  mariadb-server mariadb-client wrk
  zip unzip curl iproute2 python3 tzdata openssl
  clang-16 libclang-rt-16-dev nginx-light
  chromium fonts-nanum
)

missing=()
# Node.js and npm may come from elsewhere on the machine; take Debian's only when absent.
command -v npm >/dev/null 2>&1 || PACKAGES+=(nodejs npm)
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Front-end files (Swagger UI) and the browser driver, pinned by the lock file.
if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi
