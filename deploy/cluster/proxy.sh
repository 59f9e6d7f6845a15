#!/usr/bin/env bash
# One of the two database proxies of a cluster run (start.sh makes the run):
# HAProxy, which sends every connection to one Galera node, and keepalived,
# which holds the database address (DB_ADDR) on the proxy that is master. Both
# run under a supervisor in the proxy's namespace: when either ends, it stops
# the other (keepalived's stop hands the address to the other proxy at once)
# and starts both again, as the backup.
#   proxy.sh start RUN P   start proxy P (1 or 2)
#   proxy.sh stop RUN P    stop it
#   proxy.sh master RUN    print the number of the proxy holding DB_ADDR (nothing when none)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

usage() { echo "usage: proxy.sh start|stop RUN P | master RUN" >&2; exit 2; }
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
    bind *:3306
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

# Runs in the proxy's namespace until SIGTERM, starting HAProxy and keepalived
# again whenever one of them ends.
supervise() {
  local haproxy keepalived stopping=0
  trap 'stopping=1' TERM INT
  while [ "$stopping" = 0 ]; do
    haproxy -db -L "px$p" -f "$dir/haproxy.cfg" </dev/null >>"$dir/haproxy.log" 2>&1 &
    haproxy=$!
    record_pid "$dir/haproxy.pid" "$haproxy"
    keepalived -n -l -D -P -f "$dir/keepalived.conf" -p "$dir/keepalived.pid.main" -r "$dir/vrrp.pid" \
      </dev/null >>"$dir/keepalived.log" 2>&1 &
    keepalived=$!
    record_pid "$dir/keepalived.pid" "$keepalived"
    wait -n "$haproxy" "$keepalived" || true
    # The address first: while it is here without HAProxy, connections to it
    # are refused; once it is gone they wait for the other proxy to take it.
    # Stopping keepalived then makes the other proxy take it at once.
    ip addr del "$DB_ADDR/24" dev eth0 2>/dev/null || true
    kill "$keepalived" 2>/dev/null || true
    wait "$keepalived" 2>/dev/null || true
    kill "$haproxy" 2>/dev/null || true
    wait "$haproxy" 2>/dev/null || true
    echo "$(date -u +%FT%T.%3N) supervisor: haproxy or keepalived ended$([ "$stopping" = 1 ] || echo '; starting both again')" \
      >>"$dir/supervisor.log"
    [ "$stopping" = 1 ] || sleep 0.2
  done
  rm -f "$dir/haproxy.pid" "$dir/keepalived.pid"
}

case "$verb" in
  start)
    alive "$dir/supervisor.pid" && exit 0
    mkdir -p "$dir"
    write_haproxy_config
    write_keepalived_config
    ip netns exec "$(proxy_ns "$p")" "$here/proxy.sh" supervise "$RUN" "$p" </dev/null >>"$dir/supervisor.log" 2>&1 &
    record_pid "$dir/supervisor.pid" $!
    for _ in $(seq 1 100); do
      ip netns exec "$(proxy_ns "$p")" bash -c "exec 3<>/dev/tcp/$(proxy_addr "$p")/3306" 2>/dev/null && exit 0
      sleep 0.1
    done
    echo "proxy $p did not start; see $dir/haproxy.log" >&2
    exit 1
    ;;
  supervise) supervise ;;
  stop) stop_pid "$dir/supervisor.pid" ;;
  *) usage ;;
esac
