#!/usr/bin/env bash
# Builds the Lambda deployment package for the custom runtime provided.al2023:
#   bootstrap           starts bin/quiz-api through the bundled loader
#   bin/quiz-api        the service
#   lib/                every shared library the service loads, libc and the loader
#                       included, so the package does not depend on the host's libraries
#   lib/mariadb/plugin  the MySQL client's authentication plugins (loaded on demand,
#                       e.g. caching_sha2_password for MySQL 8) and, in lib/, their libraries
#   etc/ssl/certs/ca-certificates.crt
#                       the build machine's CA bundle: the system trust store of tls=true
#                       (the bundled OpenSSL would look for one where the Lambda image has none)
#   etc/ssl/database-ca.pem
#                       with a third argument: that CA bundle, the default DATABASE_TLS_CA
#                       (a database whose certificate no public CA signed, e.g. Amazon RDS)
# Usage: deploy/package-lambda.sh <quiz-api binary> <output .zip> [database CA bundle]
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 <quiz-api binary> <output .zip> [database CA bundle]" >&2
  exit 2
fi
binary=$1
output=$(realpath -m "$2")
database_ca=${3:-}
trust_store=/etc/ssl/certs/ca-certificates.crt
if ! grep -q "BEGIN CERTIFICATE" "$trust_store" 2>/dev/null; then
  echo "$0: no CA bundle at $trust_store (install Debian's ca-certificates)" >&2
  exit 1
fi
if [ -n "$database_ca" ] && ! grep -q "BEGIN CERTIFICATE" "$database_ca" 2>/dev/null; then
  echo "$0: $database_ca holds no PEM certificate" >&2
  exit 1
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/bin" "$stage/lib/mariadb/plugin" "$stage/etc/ssl/certs"

# Copies every library that `ldd` lists for $1 into lib/ (symbolic links resolved).
copy_libraries() {
  local listing
  listing=$(ldd "$1")
  if grep -q "not found" <<<"$listing"; then
    echo "$0: missing libraries for $1:" >&2
    grep "not found" <<<"$listing" >&2
    exit 1
  fi
  awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' <<<"$listing" |
    while read -r lib; do
      cp -L "$lib" "$stage/lib/$(basename "$lib")"
    done
}

cp -L "$binary" "$stage/bin/quiz-api"
chmod 755 "$stage/bin/quiz-api"
copy_libraries "$stage/bin/quiz-api"
# Debian keeps the client plugins beside the client library, in libmariadb3/plugin.
mariadb_lib=$(ldd "$binary" | awk '$1 ~ /^libmariadb\.so/ { print $3 }')
plugin_src=${mariadb_lib:+$(dirname "$mariadb_lib")/libmariadb3/plugin}
if [ -n "$plugin_src" ] && [ -d "$plugin_src" ]; then
  for plugin in "$plugin_src"/*.so; do
    cp -L "$plugin" "$stage/lib/mariadb/plugin/"
    copy_libraries "$plugin"
  done
fi
for required in libc.so.6 ld-linux-x86-64.so.2; do
  if [ ! -f "$stage/lib/$required" ]; then
    echo "$0: $required was not found among the libraries of $binary" >&2
    exit 1
  fi
done

cp -L "$trust_store" "$stage/etc/ssl/certs/ca-certificates.crt"
if [ -n "$database_ca" ]; then cp -L "$database_ca" "$stage/etc/ssl/database-ca.pem"; fi

cat >"$stage/bootstrap" <<'SCRIPT'
#!/bin/sh
# Lambda custom runtime entry: the service runs on the libraries bundled with it,
# and verifies the database's certificate with the CA bundles bundled with it.
export MARIADB_PLUGIN_DIR="${MARIADB_PLUGIN_DIR:-$LAMBDA_TASK_ROOT/lib/mariadb/plugin}"
export SSL_CERT_FILE="${SSL_CERT_FILE:-$LAMBDA_TASK_ROOT/etc/ssl/certs/ca-certificates.crt}"
if [ -z "${DATABASE_TLS_CA:-}" ] && [ -f "$LAMBDA_TASK_ROOT/etc/ssl/database-ca.pem" ]; then
  export DATABASE_TLS_CA="$LAMBDA_TASK_ROOT/etc/ssl/database-ca.pem"
fi
exec "$LAMBDA_TASK_ROOT/lib/ld-linux-x86-64.so.2" --library-path "$LAMBDA_TASK_ROOT/lib" "$LAMBDA_TASK_ROOT/bin/quiz-api" "$@"
SCRIPT
chmod 755 "$stage/bootstrap"

mkdir -p "$(dirname "$output")"
rm -f "$output.tmp"
(cd "$stage" && zip -q -r -X "$output.tmp" bootstrap bin lib etc)
mv "$output.tmp" "$output"
