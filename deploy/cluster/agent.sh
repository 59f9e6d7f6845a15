#!/usr/bin/env bash
# The health agent of one Galera node, asked by the proxies' HAProxy agent
# check on port AGENT_PORT of the node's address (start.sh runs one per node).
#   agent.sh serve RUN N    listen (socat) and answer each connection with one line
#   agent.sh answer RUN N   print that line: "up" when node N is Synced
#                           (wsrep_local_state 4), ready, not read-only, has at
#                           least DISK_RESERVE_MB free on its data file system and
#                           takes a write; else "down #<why>". A node whose wsrep state
#                           leaves Synced for less than WSREP_GRACE_MS (the survivors
#                           during the view change that evicts a dead node, a donor of
#                           a short incremental transfer) stays up: marking it down would
#                           cut its sessions for nothing.
# The write is local (wsrep_on off for that session): it shows that this node's
# storage takes a commit, without waiting on the cluster, which stalls every
# write for a few seconds while it evicts a dead node.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

usage() { echo "usage: agent.sh serve|answer RUN N" >&2; exit 2; }
[ $# -eq 3 ] || usage
verb=$1 n=$3
load_run "$2"
dir=$RUN/node$n

since_file=$dir/agent.unhealthy-since

healthy() {
  rm -f "$since_file"
  echo up
}

# Not healthy for reason $1; $2 = graced: a wsrep state that may pass.
unhealthy() {
  local now since
  now=$(date +%s%3N)
  since=$(cat "$since_file" 2>/dev/null) || { since=$now; echo "$since" >"$since_file"; }
  if [ "$2" = graced ] && [ $((now - since)) -lt "$WSREP_GRACE_MS" ]; then echo up; else down "$1"; fi
}

answer() {
  local free out state ready read_only status=0
  free=$(df --output=avail -B1M "$dir/data" 2>/dev/null | tail -1 | tr -d ' ')
  if ! [[ "$free" =~ ^[0-9]+$ ]] || [ "$free" -lt "$DISK_RESERVE_MB" ]; then
    unhealthy "disk: ${free:-?} MB free" now
    return
  fi
  out=$(timeout 3 mariadb --no-defaults --socket="$dir/mysqld.sock" -uroot -N -B --connect-timeout=2 -e "
    SELECT MAX(IF(VARIABLE_NAME = 'WSREP_LOCAL_STATE', VARIABLE_VALUE, NULL)),
           MAX(IF(VARIABLE_NAME = 'WSREP_READY', VARIABLE_VALUE, NULL)), @@GLOBAL.read_only
      FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME IN ('WSREP_LOCAL_STATE', 'WSREP_READY');
    SET SESSION wsrep_on = OFF, innodb_lock_wait_timeout = 2, lock_wait_timeout = 2;
    REPLACE INTO cluster_health.heartbeat (node, at) VALUES ('node$n', NOW(6));" 2>&1) || status=$?
  read -r state ready read_only <<<"$(head -1 <<<"$out")" || true
  if [ "$state" != 4 ] && [[ "$state" =~ ^[0-9]+$ ]]; then unhealthy "wsrep_local_state=$state" graced
  elif [ "$status" != 0 ]; then unhealthy "$(tail -1 <<<"$out" | cut -c1-120)" now
  elif [ "$ready" != ON ]; then unhealthy "wsrep_ready=$ready" graced
  elif [ "$read_only" != 0 ]; then unhealthy read_only now
  else healthy
  fi
}

# HAProxy reads the answer as words: the reason goes without spaces or commas.
down() { echo "down #$(tr ' ,\t' '___' <<<"$1")"; }

case "$verb" in
  serve)
    export AGENT_SCRIPT=$here/agent.sh AGENT_RUN=$RUN
    exec socat -T 5 "TCP-LISTEN:$AGENT_PORT,bind=$(node_addr "$n"),reuseaddr,fork" \
      SYSTEM:"exec \"\$AGENT_SCRIPT\" answer \"\$AGENT_RUN\" $n" ;;
  answer) answer ;;
  *) usage ;;
esac
