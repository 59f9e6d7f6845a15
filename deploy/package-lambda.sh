#!/usr/bin/env bash
# Builds the Lambda deployment package for the custom runtime provided.al2023:
#   bootstrap           starts bin/quiz-api through the bundled loader
#   bin/quiz-api        the service
#   lib/                every shared library the service loads, libc and the loader
#                       included, so the package does not depend on the host's libraries
#   lib/mariadb/plugin  the MySQL client's authentication plugins (loaded on demand,
#                       e.g. caching_sha2_password for MySQL 8) and, in lib/, their libraries
# Usage: deploy/package-lambda.sh <quiz-api binary> <output .zip>
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <quiz-api binary> <output .zip>" >&2
  exit 2
fi
binary=$1
output=$(realpath -m "$2")

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/bin" "$stage/lib/mariadb/plugin"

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

cat >"$stage/bootstrap" <<'SCRIPT'
#!/bin/sh
# Lambda custom runtime entry: the service runs on the libraries bundled with it.
export MARIADB_PLUGIN_DIR="${MARIADB_PLUGIN_DIR:-$LAMBDA_TASK_ROOT/lib/mariadb/plugin}"
exec "$LAMBDA_TASK_ROOT/lib/ld-linux-x86-64.so.2" --library-path "$LAMBDA_TASK_ROOT/lib" "$LAMBDA_TASK_ROOT/bin/quiz-api" "$@"
SCRIPT
chmod 755 "$stage/bootstrap"

mkdir -p "$(dirname "$output")"
rm -f "$output.tmp"
(cd "$stage" && zip -q -r -X "$output.tmp" bootstrap bin lib)
mv "$output.tmp" "$output"
