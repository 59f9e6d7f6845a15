#!/usr/bin/env bash
# Installs what is missing on a Debian 12 machine (idempotent).
#   scripts/setup.sh          what building and running the service needs
#   scripts/setup.sh --test   that, plus the tools of the test suites
#   scripts/setup.sh --check PACKAGE...
#                             installs nothing: names the packages that are missing and
#                             fails (for scripts that run where nothing can be installed,
#                             such as the test command's offline network namespace)
set -euo pipefail
cd "$(dirname "$0")/.."

# The packages of "$@" that are not installed, one a line.
missing_of() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

with_tests=0
case "${1:-}" in
  "") ;;
  --test) with_tests=1 ;;
  --check)
    shift
    mapfile -t missing < <(missing_of "$@")
    if [ ${#missing[@]} -gt 0 ]; then
      echo "missing Debian packages: ${missing[*]} (run scripts/setup.sh --test first)" >&2
      exit 1
    fi
    exit 0
    ;;
  *) echo "usage: scripts/setup.sh [--test | --check PACKAGE...]" >&2; exit 2 ;;
esac

# Compiler, build tools, the libraries the service links, its database and the
# zone data it reads local time from.
PACKAGES=(
  build-essential cmake ninja-build pkg-config ca-certificates tzdata
  libboost1.81-dev libboost-url1.81-dev libboost-json1.81-dev libboost-context1.81-dev
  libmariadb-dev libssl-dev libcrypt-dev libfmt-dev prometheus-cpp-dev
  mariadb-server mariadb-client openssl
)
# GoogleTest and the micro-benchmarks, the fuzzing compiler, the browser and its
# fonts, the load-test client and its reference server, the network-namespace
# set-up, the Lambda package and the helpers of the scripts; for the cluster
# suite (deploy/cluster) Galera with its rsync state transfer, mariadb-backup,
# HAProxy, keepalived and socat (the nodes' health agents); for the image suite (deploy/image) buildah, podman with the
# runc runtime, catatonit (its --init), the network plugins with name
# resolution between containers (dnsname), and podman-compose.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev
  chromium fonts-nanum
  wrk nginx-light prometheus
  iproute2 zip unzip curl python3
  galera-4 rsync mariadb-backup haproxy keepalived socat
  buildah podman runc catatonit containernetworking-plugins
  golang-github-containernetworking-plugin-dnsname podman-compose
)
[ "$with_tests" = 0 ] || PACKAGES+=("${TEST_PACKAGES[@]}")
# Node.js and npm (for the front-end files) may come from elsewhere on the
# machine; take Debian's only when absent.
command -v npm >/dev/null 2>&1 || PACKAGES+=(nodejs npm)

mapfile -t missing < <(missing_of "${PACKAGES[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "setup: installing ${#missing[@]} Debian packages: ${missing[*]}" >&2
  log=$(mktemp)
  if ! { $SUDO apt-get update -qq &&
         DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
       >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
  # The tests start Prometheus themselves; the package's own service stays off.
  if [[ " ${missing[*]} " == *" prometheus "* ]] && command -v systemctl >/dev/null &&
     systemctl is-enabled prometheus >/dev/null 2>&1; then
    $SUDO systemctl disable --now prometheus >/dev/null 2>&1 || true
  fi
fi

# npm packages, pinned by the lock file: the Swagger UI files embedded at build
# time, and for the tests the browser driver (a development dependency).
# `npm ci` replaces node_modules as a whole, so it runs only when the wanted
# set is absent or older than the lock file.
if [ "$with_tests" = 1 ]; then
  wanted=node_modules/playwright-core npm_args=()
else
  wanted=node_modules/swagger-ui-dist npm_args=(--omit=dev)
fi
if [ ! -d "$wanted" ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error "${npm_args[@]}" >/dev/null
fi
