#!/usr/bin/env bash
# Removes everything start.sh RUN made: nginx, the instances, the proxies, the
# nodes' health agents, the database nodes (each by the PID it recorded, if that
# process still runs), their data file systems and the run's namespaces. The run
# folder (data and logs) stays; delete it by hand when no longer needed.
# Usage: stop.sh RUN
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
[ $# -eq 1 ] || { echo "usage: stop.sh RUN" >&2; exit 2; }
load_run "$1"

stop_pid "$RUN/ready-watch.pid"
stop_pid "$RUN/nginx.pid"
for ((i = 1; i <= INSTANCES; i++)); do stop_pid "$RUN/instance$i.pid"; done
for ((p = 1; p <= PROXY_COUNT; p++)); do [ ! -d "$RUN/proxy$p" ] || "$here/proxy.sh" stop "$RUN" "$p"; done
for ((n = NODE_COUNT; n >= 1; n--)); do stop_pid "$RUN/node$n/agent.pid"; stop_pid "$RUN/node$n/pid"; done
if [ -f "$RUN/mounts" ]; then
  while read -r mounted; do ! mountpoint -q "$mounted" || umount "$mounted"; done <"$RUN/mounts"
  rm -f "$RUN/mounts"
fi
if [ -f "$RUN/namespaces" ]; then
  tac "$RUN/namespaces" | while read -r ns; do ip netns del "$ns" 2>/dev/null || true; done
  rm -f "$RUN/namespaces"
fi
echo "cluster $CLUSTER_NAME stopped"
