#!/usr/bin/env bash
# A Prometheus image from this machine's Debian binary (it loads only libc),
# for the compose test, which cannot pull the published one.
# Usage: prometheus-image.sh STORAGE TAG
set -euo pipefail
storage=${1:?usage: prometheus-image.sh STORAGE TAG}
tag=${2:?usage: prometheus-image.sh STORAGE TAG}
"$(dirname "$0")/../../../scripts/setup.sh" --check buildah prometheus
runroot=/run/quiz-containers-$(realpath -m "$storage" | md5sum | cut -c1-10)
b=(buildah --root "$storage/root" --runroot "$runroot" --storage-driver vfs)
stage=$(mktemp -d)
container=""
cleanup() {
  [ -z "$container" ] || "${b[@]}" rm "$container" >/dev/null 2>&1 || true
  rm -rf "$stage" "$stage.data"
}
trap cleanup EXIT
binary=$(command -v prometheus)
mkdir -p "$stage/bin" "$stage/etc/prometheus" "$stage.data"
cp "$binary" "$stage/bin/prometheus"
# The libraries ldd names, at the paths the binary looks for them.
ldd "$binary" | grep -o '/[^ ]*' | while read -r lib; do
  mkdir -p "$stage$(dirname "$lib")" && cp -L "$lib" "$stage$lib"
done
echo 'nobody:x:65534:65534:nobody:/prometheus:/sbin/nologin' >"$stage/etc/passwd"
container=$("${b[@]}" from scratch)
"${b[@]}" copy --quiet "$container" "$stage" / >/dev/null
# The data folder belongs to nobody, as Prometheus runs (a named volume on it
# takes its owner).
"${b[@]}" copy --quiet --chown 65534:65534 "$container" "$stage.data" /prometheus >/dev/null
"${b[@]}" config --user 65534:65534 --workingdir /prometheus --port 9090 \
  --entrypoint '["/bin/prometheus"]' --cmd '' "$container"
"${b[@]}" commit --quiet "$container" "$tag" >/dev/null
