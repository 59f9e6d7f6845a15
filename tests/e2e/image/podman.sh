#!/usr/bin/env bash
# podman with a private storage folder, as this machine needs it: runc (crun
# refuses the hybrid cgroup layout), cgroupfs and file events (no systemd).
# Installs podman and runc when missing.
# Usage: podman.sh STORAGE podman-arguments...
set -euo pipefail
storage=${1:?usage: podman.sh STORAGE podman-arguments...}
shift
missing=()
for p in podman runc catatonit; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
# The same run-time folder as deploy/image/build.sh uses for this storage.
runroot=/run/quiz-containers-$(realpath -m "$storage" | md5sum | cut -c1-10)
exec podman --root "$storage/root" --runroot "$runroot" --storage-driver vfs \
  --runtime runc --cgroup-manager cgroupfs --events-backend file "$@"
