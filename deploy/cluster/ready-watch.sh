#!/usr/bin/env bash
# Keeps nginx's upstream to the instances that are ready: every 500 ms it asks
# each instance's GET /readyz on the admin port (ADMIN_PORT); one that fails
# twice in a row (a draining instance answers 503, a dead one nothing) is marked
# `down` and nginx reloaded, and it is back at its first 200. When no instance is
# ready, all stay in: nginx's own failover then does what it can.
# Usage: ready-watch.sh RUN   (start.sh runs it in the hub namespace)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
[ $# -eq 1 ] || { echo "usage: ready-watch.sh RUN" >&2; exit 2; }
load_run "$1"
upstream=$RUN/nginx/upstream.conf

declare -A failures
trap 'exit 0' TERM INT
while true; do
  out="" ready=0
  for ((i = 1; i <= INSTANCES; i++)); do
    code=$(curl -s -m 1 -o /dev/null -w '%{http_code}' "http://$(instance_addr "$i"):$ADMIN_PORT/readyz" || true)
    if [ "$code" = 200 ]; then failures[$i]=0; else failures[$i]=$((${failures[$i]:-0} + 1)); fi
    if [ "${failures[$i]}" -ge 2 ]; then out+=" $i"; else ready=$((ready + 1)); fi
  done
  [ "$ready" -gt 0 ] || out=""
  wanted=$(upstream_lines "$out")
  if [ "$wanted" != "$(cat "$upstream" 2>/dev/null)" ]; then
    printf '%s\n' "$wanted" >"$upstream.new"
    mv "$upstream.new" "$upstream"
    if pid=$(live_pid "$RUN/nginx.pid"); then kill -HUP "$pid"; fi
    echo "$(date -u +%FT%T.%3N) out of rotation:${out:- none}"
  fi
  sleep 0.5
done
