#!/usr/bin/env bash
# podman with a private storage folder, as this machine needs it: runc (crun
# refuses the hybrid cgroup layout), cgroupfs and file events (no systemd), and
# the limits of containers.conf.
# Fails, naming them, when podman, runc or catatonit are missing (scripts/setup.sh --test
# installs them).
# Usage: podman.sh STORAGE podman-arguments...
set -euo pipefail
storage=${1:?usage: podman.sh STORAGE podman-arguments...}
shift
"$(dirname "$0")/../../../scripts/setup.sh" --check podman runc catatonit
# The same run-time folder as deploy/image/build.sh uses for this storage.
runroot=/run/quiz-containers-$(realpath -m "$storage" | md5sum | cut -c1-10)
export CONTAINERS_CONF="$(dirname "$0")/containers.conf"
exec podman --root "$storage/root" --runroot "$runroot" --storage-driver vfs \
  --runtime runc --cgroup-manager cgroupfs --events-backend file "$@"
