# Names, addresses and helpers shared by the cluster scripts (sourced, not run).
# Everything lives in network namespaces that the run creates: a hub namespace
# holding the bridge, HAProxy and nginx, and one namespace per database node and
# per service instance, each joined to the bridge by a veth pair.

SUBNET=10.78.0
HUB_ADDR=$SUBNET.1            # nginx :80 (also on 127.0.0.1:8080 in the hub)
DB_ADDR=$SUBNET.5             # the database address: held by whichever proxy keepalived made master
NODE_COUNT=3
PROXY_COUNT=2
AGENT_PORT=9200               # each node's health agent, asked by HAProxy's agent check
WSREP_GRACE_MS=1500           # how long the agent lets a node's wsrep state leave Synced
ADMIN_PORT=9464               # the instances' admin listener (/readyz)
FILLER=disk-filler            # the file node.sh fill puts in a node's data folder
GALERA_PROVIDER=/usr/lib/galera/libgalera_smm.so
# A killed node is suspected after 3 s (the default 5 s stalls writes longer;
# 1 s evicts live nodes on a busy machine).
GALERA_OPTIONS="evs.suspect_timeout=PT3S;evs.inactive_timeout=PT6S;evs.install_timeout=PT6S;gcache.size=256M"

node_addr() { echo "$SUBNET.$((20 + $1))"; }
instance_addr() { echo "$SUBNET.$((10 + $1))"; }
proxy_addr() { echo "$SUBNET.$((1 + $1))"; }

# nginx's server lines for the instances; $1 holds the numbers of those to mark down.
upstream_lines() {
  local i
  for ((i = 1; i <= INSTANCES; i++)); do
    echo "server $(instance_addr "$i"):3030 max_fails=1 fail_timeout=5s$([[ " $1 " == *" $i "* ]] && echo ' down');"
  done
}

# The run's settings, written by start.sh into its folder.
load_run() {
  RUN=$(cd "$1" && pwd)
  [ -f "$RUN/cluster.env" ] || { echo "$RUN is not a cluster run folder (no cluster.env)" >&2; exit 2; }
  # shellcheck disable=SC1091
  . "$RUN/cluster.env"
}

hub_ns() { echo "$CLUSTER_NAME-hub"; }
node_ns() { echo "$CLUSTER_NAME-db$1"; }
instance_ns() { echo "$CLUSTER_NAME-app$1"; }
proxy_ns() { echo "$CLUSTER_NAME-px$1"; }

# Fails, naming them, when Debian packages are missing (scripts/setup.sh --test installs them).
need_packages() { "$here/../../scripts/setup.sh" --check "$@"; }

# A namespace joined to the hub's bridge with address $2 on its end.
join_bridge() {
  local ns=$1 addr=$2 port=$3
  ip netns add "$ns"
  echo "$ns" >>"$RUN/namespaces"
  ip -n "$(hub_ns)" link add "$port" type veth peer name eth0 netns "$ns"
  ip -n "$(hub_ns)" link set "$port" master br0 up
  ip -n "$ns" addr add "$addr/24" dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$ns" link set lo up
}

node_sql() { mariadb --no-defaults --socket="$RUN/node$1/mysqld.sock" -uroot -N -B -e "$2"; }

node_state() { node_sql "$1" "SHOW STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null | awk '{print $2}'; }

# Waits up to $2 seconds until node $1 reports Synced.
wait_synced() {
  local n=$1 limit=$2 i
  for ((i = 0; i < limit * 10; i++)); do
    [ "$(node_state "$n")" = Synced ] && return 0
    alive "$RUN/node$n/pid" || break
    sleep 0.1
  done
  echo "node $n did not become Synced; see $RUN/node$n/error.log" >&2
  return 1
}

# PID files hold "PID START": the process's start time (field 22 of
# /proc/PID/stat) tells it from a later process that got the same number.
start_time() { sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20; }
record_pid() { echo "$2 $(start_time "$2")" >"$1"; }

# The PID of file $1 when that process still runs, else nothing (and status 1).
live_pid() {
  local pid start
  [ -f "$1" ] || return 1
  read -r pid start <"$1" || true
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  [ -n "$start" ] && [ "$(start_time "$pid")" = "$start" ] || return 1
  echo "$pid"
}

alive() { live_pid "$1" >/dev/null; }

# Sends SIGTERM (SIGKILL after $2 s, default 20) to the process of PID file $1,
# if it is still the one recorded there, and waits until it is gone.
stop_pid() {
  local file=$1 limit=${2:-20} pid start i
  if pid=$(live_pid "$file"); then
    start=$(start_time "$pid")
    kill "$pid" 2>/dev/null || true
    for ((i = 0; i < limit * 10; i++)); do [ "$(start_time "$pid")" = "$start" ] || break; sleep 0.1; done
    [ "$(start_time "$pid")" != "$start" ] || kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$file"
}
