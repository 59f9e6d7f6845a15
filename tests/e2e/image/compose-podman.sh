#!/usr/bin/env bash
# podman.sh for podman-compose's --podman-path, which takes one program: the
# storage folder comes from QUIZ_PODMAN_STORAGE.
"$(dirname "$0")/../../../scripts/setup.sh" --check podman-compose golang-github-containernetworking-plugin-dnsname
exec "$(dirname "$0")/podman.sh" "${QUIZ_PODMAN_STORAGE:?}" "$@"
