#!/usr/bin/env bash
# One of the two database proxies of a cluster run (start.sh makes the run):
# HAProxy, which sends every connection to one Galera node, and keepalived,
# which holds the database address (DB_ADDR) on the proxy that is master. Both
# run under a supervisor in the proxy's namespace that starts either again when
# it ends. The supervisor holds HAProxy's listening socket (HAProxy gets it as
# descriptor 3), so while HAProxy is down connections to the proxy wait in the
# socket's queue for the next HAProxy instead of being refused.
#   proxy.sh start RUN P   start proxy P (1 or 2)
#   proxy.sh stop RUN P    stop it
#   proxy.sh lose RUN P    take proxy P off the network and SIGKILL its processes (a lost
#                          machine, for fault tests); start brings it back
#   proxy.sh master RUN    print the number of the proxy holding DB_ADDR (nothing when none)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

usage() { echo "usage: proxy.sh start|stop|lose RUN P | master RUN" >&2; exit 2; }
[ $# -ge 2 ] || usage
verb=$1
load_run "$2"
if [ "$verb" = master ]; then
  for ((p = 1; p <= PROXY_COUNT; p++)); do
    ip -n "$(proxy_ns "$p")" -br addr show dev eth0 2>/dev/null | grep -qw "$DB_ADDR/24" && echo "$p"
  done
  exit 0
fi
[ $# -eq 3 ] || usage
p=$3
[[ "$p" =~ ^[0-9]+$ ]] && [ "$p" -ge 1 ] && [ "$p" -le "$PROXY_COUNT" ] || usage
dir=$RUN/proxy$p

# HAProxy: all connections go to one node; the others are backups. A node takes
# connections only while both checks pass: the MySQL handshake (every 500 ms,
# down after two failures or the first refused connection) and its health agent
# (agent.sh: Synced, ready, writable, disk not full). Marking a node down cuts
# its sessions, so the service's pooled connections move too. The stick table,
# shared with the other proxy, keeps the writer where it moved: a node that comes
# back does not take the writes again, and a proxy that restarts learns the
# writer from its peer. The table has room for more than its one key: in a full
# table a store makes room by dropping the entry, and connections arriving in
# that moment (a pool reconnecting all at once) would go to the first node.
write_haproxy_config() {
  local i
  {
    cat <<EOF
global
    maxconn 8000
    stats socket $dir/haproxy.sock mode 600 level admin
    log stdout format raw local0 info

peers proxies
EOF
    for ((i = 1; i <= PROXY_COUNT; i++)); do echo "    peer px$i $(proxy_addr "$i"):10000"; done
    cat <<EOF

defaults
    mode tcp
    log global
    option tcplog
    timeout connect 2s
    timeout check 2s
    timeout client 8h
    timeout server 8h
    retries 2
    option redispatch 1

listen galera
    bind fd@3
    # A restarted HAProxy learns the writer from its peer within moments; while
    # its table is still empty a connection waits for it (1 s) rather than
    # going to the first node.
    tcp-request inspect-delay 1s
    tcp-request content accept if { table_cnt(galera) gt 0 }
    tcp-request content accept if WAIT_END
    option mysql-check user haproxy post-41
    stick-table type integer size 16 peers proxies
    stick on int(1)
    default-server inter 500ms fall 2 rise 3 observe layer4 error-limit 1 on-error mark-down on-marked-down shutdown-sessions agent-check agent-port $AGENT_PORT agent-inter 500ms
EOF
    for ((i = 1; i <= NODE_COUNT; i++)); do
      echo "    server node$i $(node_addr "$i"):3306 check$([ "$i" -gt 1 ] && echo ' backup')"
    done
  } >"$dir/haproxy.cfg"
}

# keepalived: VRRP version 3 with adverts every 200 ms, so a proxy that vanishes
# is replaced within about 0.7 s; a stopping one hands over at once. nopreempt:
# a proxy that comes back stays the backup.
write_keepalived_config() {
  local i
  {
    cat <<EOF
global_defs {
    router_id px$p
    vrrp_version 3
    enable_script_security
}
vrrp_instance database {
    state BACKUP
    nopreempt
    interface eth0
    virtual_router_id 78
    priority $((110 - 10 * p))
    advert_int 0.2
    unicast_src_ip $(proxy_addr "$p")
    unicast_peer {
EOF
    for ((i = 1; i <= PROXY_COUNT; i++)); do [ "$i" = "$p" ] || echo "        $(proxy_addr "$i")"; done
    cat <<EOF
    }
    virtual_ipaddress {
        $DB_ADDR/24 dev eth0
    }
}
EOF
  } >"$dir/keepalived.conf"
}

start_haproxy() {
  haproxy -db -L "px$p" -f "$dir/haproxy.cfg" </dev/null >>"$dir/haproxy.log" 2>&1 &
  haproxy=$!
  record_pid "$dir/haproxy.pid" "$haproxy"
}

start_keepalived() {
  keepalived -n -l -D -P -f "$dir/keepalived.conf" -p "$dir/keepalived.pid.main" -r "$dir/vrrp.pid" \
    </dev/null >>"$dir/keepalived.log" 2>&1 &
  keepalived=$!
  record_pid "$dir/keepalived.pid" "$keepalived"
}

# Runs in the proxy's namespace, with the listening socket as descriptor 3,
# until SIGTERM; starts HAProxy or keepalived again whenever one ends.
supervise() {
  local haproxy keepalived stopping=0
  trap 'stopping=1' TERM INT
  start_haproxy
  start_keepalived
  while [ "$stopping" = 0 ]; do
    wait -n "$haproxy" "$keepalived" || true
    [ "$stopping" = 0 ] || break
    if ! kill -0 "$haproxy" 2>/dev/null; then
      echo "$(date -u +%FT%T.%3N) supervisor: haproxy ended; starting it again" >>"$dir/supervisor.log"
      start_haproxy
    fi
    if ! kill -0 "$keepalived" 2>/dev/null; then
      echo "$(date -u +%FT%T.%3N) supervisor: keepalived ended; starting it again" >>"$dir/supervisor.log"
      sleep 0.2
      start_keepalived
    fi
  done
  # keepalived first: its stop hands the address to the other proxy at once.
  kill "$keepalived" 2>/dev/null || true
  wait "$keepalived" 2>/dev/null || true
  kill "$haproxy" 2>/dev/null || true
  wait "$haproxy" 2>/dev/null || true
  rm -f "$dir/haproxy.pid" "$dir/keepalived.pid"
}

# Opens the listening socket on port 3306 as descriptor 3 and runs the supervisor with it.
LISTEN_AND_SUPERVISE='
import os, socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", 3306))
s.listen(4096)
if s.fileno() != 3:
    os.dup2(s.fileno(), 3)
os.set_inheritable(3, True)
os.execv(sys.argv[1], sys.argv[1:])
'

case "$verb" in
  start)
    alive "$dir/supervisor.pid" && exit 0
    mkdir -p "$dir"
    # Back from lose: without the address it held, then on the network again.
    ip -n "$(proxy_ns "$p")" addr del "$DB_ADDR/24" dev eth0 2>/dev/null || true
    ip -n "$(proxy_ns "$p")" link set eth0 up
    write_haproxy_config
    write_keepalived_config
    rm -f "$dir/haproxy.sock"
    ip netns exec "$(proxy_ns "$p")" python3 -c "$LISTEN_AND_SUPERVISE" "$here/proxy.sh" supervise "$RUN" "$p" \
      </dev/null >>"$dir/supervisor.log" 2>&1 &
    record_pid "$dir/supervisor.pid" $!
    # The socket listens at once; HAProxy is up when its admin socket answers.
    for _ in $(seq 1 100); do
      echo "show info" | socat - "UNIX-CONNECT:$dir/haproxy.sock" 2>/dev/null | grep -q '^Pid:' && exit 0
      sleep 0.1
    done
    echo "proxy $p did not start; see $dir/haproxy.log" >&2
    exit 1
    ;;
  supervise) supervise ;;
  stop) stop_pid "$dir/supervisor.pid" ;;
  lose)
    ip -n "$(proxy_ns "$p")" link set eth0 down
    for name in supervisor haproxy keepalived; do
      if pid=$(live_pid "$dir/$name.pid"); then kill -9 "$pid"; fi
    done
    # keepalived's VRRP process (its PID file is keepalived's own: checked by name)
    pid=$(cat "$dir/vrrp.pid" 2>/dev/null || true)
    [ -z "$pid" ] || [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != keepalived ] || kill -9 "$pid"
    rm -f "$dir/supervisor.pid" "$dir/haproxy.pid" "$dir/keepalived.pid"
    ;;
  *) usage ;;
esac
