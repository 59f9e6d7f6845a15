#!/usr/bin/env bash
# Builds the OCI image of the service with buildah, from scratch, out of the
# Lambda package (the same bundled loader and libraries), plus the CA bundle and
# the time-zone data. The service runs as user quiz (10001) and is configured by
# environment (DATABASE_DSN, TOKEN_SIGNING_KEY, TZ).
# Usage: deploy/image/build.sh <quiz-api-lambda.zip> <oci-archive output> [--tag NAME]
#   The image is also kept in the local container storage under NAME
#   (default localhost/quiz-api:latest). CONTAINERS_STORAGE_ROOT, when set, names a
#   private storage folder (vfs driver) instead of the machine's. CA_BUNDLE names the
#   CA bundle the image trusts (default this machine's, /etc/ssl/certs/ca-certificates.crt).
set -euo pipefail

usage() { echo "usage: build.sh <quiz-api-lambda.zip> <oci-archive output> [--tag NAME]" >&2; exit 2; }
[ $# -ge 2 ] || usage
zip=$(realpath "$1")
output=$(realpath -m "$2")
shift 2
tag=localhost/quiz-api:latest
while [ $# -gt 0 ]; do
  case "$1" in
    --tag) tag=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done
[ -f "$zip" ] || { echo "no Lambda package at $zip" >&2; exit 2; }

"$(dirname "$0")/../../scripts/setup.sh" --check buildah unzip ca-certificates tzdata

storage=()
if [ -n "${CONTAINERS_STORAGE_ROOT:-}" ]; then
  # The run-time folder's path must stay short (podman allows 50 characters).
  runroot=/run/quiz-containers-$(realpath -m "$CONTAINERS_STORAGE_ROOT" | md5sum | cut -c1-10)
  storage=(--root "$CONTAINERS_STORAGE_ROOT/root" --runroot "$runroot" --storage-driver vfs)
fi

stage=$(mktemp -d)
container=""
cleanup() {
  [ -z "$container" ] || buildah "${storage[@]}" rm "$container" >/dev/null 2>&1 || true
  rm -rf "$stage"
}
trap cleanup EXIT

# /opt/quiz: bin/quiz-api and lib/ (the loader, libc and every library it loads,
# the MySQL client's plugins) exactly as in the Lambda package.
mkdir -p "$stage/opt/quiz" "$stage/etc/ssl/certs" "$stage/usr/share" "$stage/tmp"
unzip -q "$zip" -d "$stage/opt/quiz"
rm -f "$stage/opt/quiz/bootstrap"
cp -L "${CA_BUNDLE:-/etc/ssl/certs/ca-certificates.crt}" "$stage/etc/ssl/certs/ca-certificates.crt"
# OpenSSL's default bundle path on Debian points at the same file.
mkdir -p "$stage/usr/lib/ssl" && ln -s /etc/ssl/certs/ca-certificates.crt "$stage/usr/lib/ssl/cert.pem"
cp -a /usr/share/zoneinfo "$stage/usr/share/"
chmod 1777 "$stage/tmp"
cat >"$stage/etc/passwd" <<'TEXT'
root:x:0:0:root:/root:/sbin/nologin
quiz:x:10001:10001:quiz service:/tmp:/sbin/nologin
TEXT
cat >"$stage/etc/group" <<'TEXT'
root:x:0:
quiz:x:10001:
TEXT
echo "hosts: files dns" >"$stage/etc/nsswitch.conf"

container=$(buildah "${storage[@]}" from scratch)
buildah "${storage[@]}" copy --quiet "$container" "$stage" / >/dev/null
buildah "${storage[@]}" config \
  --user 10001:10001 \
  --workingdir /tmp \
  --port 3030 \
  --env MARIADB_PLUGIN_DIR=/opt/quiz/lib/mariadb/plugin \
  --env SSL_CERT_FILE=/etc/ssl/certs/ca-certificates.crt \
  --env TZ=UTC \
  --entrypoint '["/opt/quiz/lib/ld-linux-x86-64.so.2", "--library-path", "/opt/quiz/lib", "/opt/quiz/bin/quiz-api"]' \
  --cmd '' \
  --label org.opencontainers.image.title=quiz-api \
  "$container"
buildah "${storage[@]}" commit --quiet "$container" "$tag" >/dev/null
mkdir -p "$(dirname "$output")"
rm -f "$output"
buildah "${storage[@]}" push --quiet "$tag" "oci-archive:$output:$tag" >/dev/null
echo "$tag: $(du -k "$output" | cut -f1) KiB as an OCI archive ($output)"
