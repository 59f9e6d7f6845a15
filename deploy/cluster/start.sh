#!/usr/bin/env bash
# Starts the whole layout on this machine (Debian 12, as root), every piece in
# network namespaces of its own:
#   three MariaDB Galera nodes           10.78.0.21-23:3306   namespaces NAME-db1..3
#     each with its health agent         10.78.0.21-23:9200
#   two proxies: HAProxy (one writer at a time) and keepalived
#                                        10.78.0.2-3:3306     namespaces NAME-px1..2
#     the database address, on the master proxy   10.78.0.5:3306
#   service instances (1 to 3)           10.78.0.11-13:3030 (admin :9464)   namespaces NAME-app1..3
#   nginx across the ready instances     10.78.0.1:80 and 127.0.0.1:8080 in NAME-hub
# Usage: start.sh RUN [--binary PATH] [--instances 1|2|3] [--disk-mb MB] [--relaxed-durability]
#   RUN: a new folder for data, logs and PID files; stop.sh RUN removes everything.
#   --disk-mb: each node's data on a file system of its own of that size (a loop-mounted
#   ext4 image in RUN), so that node.sh fill can fill one. --relaxed-durability: the
#   nodes flush commits to disk about once a second instead of at each commit.
#   CLUSTER_NAME (default quizcl): prefix of the namespaces; TOKEN_SIGNING_KEY: the
#   instances' key (default: a random one, kept in RUN/signing-key).
# Clients reach nginx and HAProxy from the hub: ip netns exec NAME-hub curl 127.0.0.1:8080/...
set -Eeuo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

usage() { echo "usage: start.sh RUN [--binary PATH] [--instances 1|2|3] [--disk-mb MB] [--relaxed-durability]" >&2; exit 2; }
[ $# -ge 1 ] || usage
run_arg=$1; shift
binary=$here/../../build/release/cmd/quiz-api
instances=3
disk_mb=""
flush_at_commit=1
while [ $# -gt 0 ]; do
  case "$1" in
    --binary) binary=${2:?}; shift 2 ;;
    --instances) instances=${2:?}; shift 2 ;;
    --disk-mb) disk_mb=${2:?}; shift 2 ;;
    --relaxed-durability) flush_at_commit=2; shift ;;
    *) usage ;;
  esac
done
case "$instances" in 1|2|3) ;; *) usage ;; esac
[ -z "$disk_mb" ] || [[ "$disk_mb" =~ ^[0-9]+$ && "$disk_mb" -ge 600 ]] ||
  { echo "--disk-mb needs 600 or more (each node keeps a 256 MB write-set cache and its logs there)" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "start.sh must run as root" >&2; exit 2; }
[ -x "$binary" ] || { echo "no service binary at $binary (build the release preset or pass --binary)" >&2; exit 2; }
binary=$(realpath "$binary")
name=${CLUSTER_NAME:-quizcl}
if [ -e "/run/netns/$name-hub" ]; then
  echo "namespace $name-hub exists: another run named $name is active (stop.sh it or set CLUSTER_NAME)" >&2
  exit 2
fi

need_packages galera-4 mariadb-server mariadb-client mariadb-backup rsync haproxy keepalived socat nginx-light \
  iproute2 curl python3

mkdir -p "$run_arg"
RUN=$(cd "$run_arg" && pwd)
if [ -n "$(ls -A "$RUN")" ]; then echo "$RUN is not empty" >&2; exit 2; fi
chmod 755 "$RUN"
if ! setpriv --reuid=mysql --regid=mysql --clear-groups test -x "$RUN"; then
  echo "the mysql user cannot reach $RUN (a parent folder is private): choose another folder" >&2
  exit 2
fi
if ! setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$binary"; then
  echo "the user nobody cannot run $binary (a parent folder is private): choose another binary" >&2
  exit 2
fi
password=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
key=${TOKEN_SIGNING_KEY:-$(head -c 32 /dev/urandom | base64)}
(umask 077 && printf '%s' "$key" >"$RUN/signing-key")
cat >"$RUN/cluster.env" <<EOF
CLUSTER_NAME=$name
INSTANCES=$instances
BINARY=$binary
DB_PASSWORD=$password
DB_ADDR=$DB_ADDR
FLUSH_AT_COMMIT=$flush_at_commit
DISK_MB=$disk_mb
DISK_RESERVE_MB=${DISK_RESERVE_MB:-64}
EOF
chmod 600 "$RUN/cluster.env"
load_run "$RUN"
started=$(date +%s.%N)

# Leave nothing half-made behind when a step fails.
trap 'echo "start.sh: line $LINENO failed: $BASH_COMMAND" >&2' ERR
trap 'status=$?; [ $status -eq 0 ] || { echo "start.sh failed; removing the run" >&2; "$here/stop.sh" "$RUN" >/dev/null 2>&1 || true; }' EXIT

# The hub and its bridge.
hub=$(hub_ns)
ip netns add "$hub"
echo "$hub" >>"$RUN/namespaces"
ip -n "$hub" link set lo up
ip -n "$hub" link add br0 type bridge
ip -n "$hub" addr add "$HUB_ADDR/24" dev br0
ip -n "$hub" link set br0 up
# Clients in the hub open many short connections to nginx.
ip netns exec "$hub" sysctl -qw net.ipv4.ip_local_port_range="1024 65000" net.ipv4.tcp_tw_reuse=1

# The database nodes: the first founds the cluster, the others join it by state transfer.
for ((n = 1; n <= NODE_COUNT; n++)); do
  mkdir -p "$RUN/node$n/data"
  if [ -n "$disk_mb" ]; then
    truncate -s "${disk_mb}M" "$RUN/node$n/disk.img"
    mkfs.ext4 -q "$RUN/node$n/disk.img"
    mount -o loop "$RUN/node$n/disk.img" "$RUN/node$n/data"
    echo "$RUN/node$n/data" >>"$RUN/mounts"
    rmdir "$RUN/node$n/data/lost+found"  # the server would list it as a database
  fi
  join_bridge "$(node_ns "$n")" "$(node_addr "$n")" "vdb$n"
done
"$here/node.sh" start "$RUN" 1 --bootstrap
node_sql 1 "
CREATE DATABASE IF NOT EXISTS tavolen_quiz CHARACTER SET utf8mb4;
CREATE USER 'tavolen'@'$SUBNET.%' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON tavolen_quiz.* TO 'tavolen'@'$SUBNET.%';
GRANT ALL PRIVILEGES ON \`quiz\\_%\`.* TO 'tavolen'@'$SUBNET.%';
CREATE USER 'haproxy'@'$(proxy_addr 1)';
CREATE USER 'haproxy'@'$(proxy_addr 2)';
CREATE DATABASE cluster_health;
CREATE TABLE cluster_health.heartbeat (node VARCHAR(16) PRIMARY KEY, at DATETIME(6) NOT NULL) ENGINE=InnoDB;"
for ((n = 2; n <= NODE_COUNT; n++)); do "$here/node.sh" start "$RUN" "$n"; done
for ((n = 1; n <= NODE_COUNT; n++)); do
  ip netns exec "$(node_ns "$n")" "$here/agent.sh" serve "$RUN" "$n" </dev/null >>"$RUN/node$n/agent.log" 2>&1 &
  record_pid "$RUN/node$n/agent.pid" $!
done

# The two proxies; keepalived puts the database address on one of them.
for ((p = 1; p <= PROXY_COUNT; p++)); do
  join_bridge "$(proxy_ns "$p")" "$(proxy_addr "$p")" "vpx$p"
  "$here/proxy.sh" start "$RUN" "$p"
done

# The service instances, all started at the same moment on the empty database.
dsn="tavolen:$password@tcp($DB_ADDR:3306)/tavolen_quiz?charset=utf8&parseTime=True&loc=Local"
for _ in $(seq 1 100); do
  ip netns exec "$hub" bash -c "exec 3<>/dev/tcp/$DB_ADDR/3306" 2>/dev/null && break
  sleep 0.1
done
for ((i = 1; i <= instances; i++)); do join_bridge "$(instance_ns "$i")" "$(instance_addr "$i")" "vapp$i"; done
for ((i = 1; i <= instances; i++)); do
  ip netns exec "$(instance_ns "$i")" env -i PATH=/usr/bin:/bin TZ="${TZ:-UTC}" \
    DATABASE_DSN="$dsn" TOKEN_SIGNING_KEY="$key" ADMIN_ADDR=":$ADMIN_PORT" \
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$binary" \
    </dev/null >"$RUN/instance$i.log" 2>&1 &
  record_pid "$RUN/instance$i.pid" $!
done
for ((i = 1; i <= instances; i++)); do
  for _ in $(seq 1 300); do
    ip netns exec "$hub" bash -c "exec 3<>/dev/tcp/$(instance_addr "$i")/3030" 2>/dev/null && break
    alive "$RUN/instance$i.pid" || { echo "instance $i ended; see $RUN/instance$i.log" >&2; exit 1; }
    sleep 0.1
  done
done

# nginx in front of the instances. A refused connection goes on to the next
# instance (also for POST and PUT, since nothing was sent); ready-watch.sh keeps
# the instances that are not ready out of the upstream.
mkdir -p "$RUN/nginx"
upstream_lines "" >"$RUN/nginx/upstream.conf"
{
  cat <<EOF
worker_processes 4;
pid $RUN/nginx/nginx.pid;
error_log $RUN/nginx/error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $RUN/nginx/body;
    proxy_temp_path $RUN/nginx/proxy;
    fastcgi_temp_path $RUN/nginx/fastcgi;
    uwsgi_temp_path $RUN/nginx/uwsgi;
    scgi_temp_path $RUN/nginx/scgi;
    upstream quiz_api {
        include $RUN/nginx/upstream.conf;
        keepalive 64;
    }
    server {
        listen $HUB_ADDR:80;
        listen 127.0.0.1:8080;
        client_max_body_size 8m;
        location / {
            proxy_pass http://quiz_api;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header Host \$host;
            proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
            proxy_connect_timeout 2s;
            proxy_next_upstream error timeout;
        }
    }
}
EOF
} >"$RUN/nginx/nginx.conf"
ip netns exec "$hub" nginx -e "$RUN/nginx/error.log" -c "$RUN/nginx/nginx.conf" -g 'daemon off;' \
  </dev/null >"$RUN/nginx/stdout.log" 2>&1 &
record_pid "$RUN/nginx.pid" $!
for _ in $(seq 1 100); do
  ip netns exec "$hub" bash -c "exec 3<>/dev/tcp/127.0.0.1/8080" 2>/dev/null && break
  sleep 0.1
done
ip netns exec "$hub" "$here/ready-watch.sh" "$RUN" </dev/null >>"$RUN/nginx/ready-watch.log" 2>&1 &
record_pid "$RUN/ready-watch.pid" $!

printf 'cluster %s up in %.1f s: nginx at 127.0.0.1:8080 and %s:80 in namespace %s\n' \
  "$name" "$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')" "$HUB_ADDR" "$hub"
