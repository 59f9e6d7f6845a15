# Names, addresses and helpers shared by the cluster scripts (sourced, not run).
# Everything lives in network namespaces that the run creates: a hub namespace
# holding the bridge, HAProxy and nginx, and one namespace per database node and
# per service instance, each joined to the bridge by a veth pair.

SUBNET=10.78.0
HUB_ADDR=$SUBNET.1            # HAProxy :3306 and nginx :80 (nginx also on 127.0.0.1:8080 in the hub)
NODE_COUNT=3
GALERA_PROVIDER=/usr/lib/galera/libgalera_smm.so
# A killed node is suspected after 3 s (the default 5 s stalls writes longer;
# 1 s evicts live nodes on a busy machine).
GALERA_OPTIONS="evs.suspect_timeout=PT3S;evs.inactive_timeout=PT6S;evs.install_timeout=PT6S;gcache.size=256M"

node_addr() { echo "$SUBNET.$((20 + $1))"; }
instance_addr() { echo "$SUBNET.$((10 + $1))"; }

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

alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

# Sends SIGTERM (SIGKILL after 20 s) to the process whose PID file is $1.
stop_pid() {
  local file=$1 pid i
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for ((i = 0; i < 200; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$file"
}
