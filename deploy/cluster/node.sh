#!/usr/bin/env bash
# One Galera node of a cluster run (start.sh makes the run folder).
#   node.sh start RUN N [--bootstrap]   start node N (as the mysql user) and wait until it is
#                                       Synced; --bootstrap founds a new cluster. A node that was
#                                       killed is first recovered (--wsrep-recover) and restarted at
#                                       its recovered position, so it catches up by incremental
#                                       state transfer instead of copying everything again.
#   node.sh kill RUN N                  SIGKILL node N (a crash, for fault tests)
#   node.sh stop RUN N                  stop node N cleanly
#   node.sh state RUN N                 print its wsrep state (Synced, Donor/Desynced, ...)
#   node.sh fill|unfill RUN N           fill node N's data file system to the last block, or free it
#                                       again (a full disk, for fault tests; start.sh --disk-mb)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

usage() { echo "usage: node.sh start|kill|stop|state|fill|unfill RUN N [--bootstrap]" >&2; exit 2; }
[ $# -ge 3 ] || usage
verb=$1 n=$3
load_run "$2"
dir=$RUN/node$n
ns=$(node_ns "$n")

write_config() {
  local peers="" i
  for ((i = 1; i <= NODE_COUNT; i++)); do peers+="${peers:+,}$(node_addr "$i")"; done
  cat >"$dir/my.cnf" <<EOF
[mysqld]
user=mysql
datadir=$dir/data
socket=$dir/mysqld.sock
pid-file=$dir/mysqld.pid
log-error=$dir/error.log
port=3306
bind-address=$(node_addr "$n")
character-set-server=utf8mb4
collation-server=utf8mb4_general_ci
skip-name-resolve
max-connections=2000
max-connect-errors=1000000
innodb-buffer-pool-size=128M
# 1: each commit is on this node's disk before it returns. 2 (start.sh
# --relaxed-durability): written at commit, flushed about once a second, so a
# power loss of the machine can drop the last second of acknowledged writes on
# every node at once.
innodb-flush-log-at-trx-commit=$FLUSH_AT_COMMIT
binlog-format=ROW
default-storage-engine=InnoDB
innodb-autoinc-lock-mode=2
wsrep-on=ON
wsrep-provider=$GALERA_PROVIDER
wsrep-cluster-name=quiz
wsrep-cluster-address=gcomm://$peers
wsrep-node-address=$(node_addr "$n")
wsrep-node-name=node$n
wsrep-sst-method=rsync
wsrep-slave-threads=4
wsrep-provider-options=$GALERA_OPTIONS
EOF
}

# The position a crashed node's InnoDB reached, as uuid:seqno (empty when unknown).
recovered_position() {
  rm -f "$dir/recover.log"
  ip netns exec "$ns" mariadbd --defaults-file="$dir/my.cnf" --wsrep-recover \
    --log-error="$dir/recover.log" </dev/null >/dev/null 2>&1 || true
  sed -n 's/.*WSREP: Recovered position: \([0-9a-f-]*:[0-9-]*\).*/\1/p' "$dir/recover.log" | tail -1
}

case "$verb" in
  start)
    alive "$dir/pid" && { wait_synced "$n" 120; exit; }
    # The server, its installer and its state-transfer scripts run as mysql and
    # write temporary files: to a folder of the node's own, not the caller's TMPDIR.
    mkdir -p "$dir/data" "$dir/tmp"
    chown mysql:mysql "$dir/data" "$dir/tmp"
    export TMPDIR=$dir/tmp
    write_config
    args=()
    if [ "${4:-}" = --bootstrap ]; then
      if [ ! -d "$dir/data/mysql" ]; then
        mariadb-install-db --no-defaults --auth-root-authentication-method=socket \
          --datadir="$dir/data" --user=mysql >"$dir/install.log" 2>&1
      fi
      args+=(--wsrep-new-cluster)
    elif [ -f "$dir/data/grastate.dat" ] && grep -q '^seqno: *-1' "$dir/data/grastate.dat"; then
      chown -R mysql:mysql "$dir"
      position=$(recovered_position)
      [ -z "$position" ] || args+=(--wsrep-start-position="$position")
    fi
    chown -R mysql:mysql "$dir"
    ip netns exec "$ns" mariadbd --defaults-file="$dir/my.cnf" "${args[@]}" \
      </dev/null >>"$dir/stdout.log" 2>&1 &
    record_pid "$dir/pid" $!
    wait_synced "$n" 300
    ;;
  kill)
    if pid=$(live_pid "$dir/pid"); then
      kill -9 "$pid"
      for _ in $(seq 1 100); do alive "$dir/pid" || break; sleep 0.05; done
    fi
    rm -f "$dir/pid"
    ;;
  stop) stop_pid "$dir/pid" ;;
  state) node_state "$n" ;;
  fill)
    mountpoint -q "$dir/data" || { echo "node $n has no data file system of its own (start.sh --disk-mb)" >&2; exit 2; }
    # Nearly all of it at once, then the rest by writing as the server's user
    # (which cannot use the blocks ext4 keeps for root).
    avail=$(df --output=avail -B1M "$dir/data" | tail -1)
    [ "$avail" -le 8 ] || fallocate -l "$((avail - 8))M" "$dir/data/$FILLER"
    chown mysql:mysql "$dir/data/$FILLER" 2>/dev/null || true
    setpriv --reuid=mysql --regid=mysql --clear-groups \
      dd if=/dev/zero of="$dir/data/$FILLER" bs=64k oflag=append conv=notrunc status=none 2>/dev/null || true
    ;;
  unfill) rm -f "$dir/data/$FILLER" ;;
  *) usage ;;
esac
