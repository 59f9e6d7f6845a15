#!/usr/bin/env bash
# A private MariaDB server whose data lives in a folder of its own.
#   localdb.sh start DIR [PORT]   start it (PORT 0 or absent: a free port), create the
#                                 user `tavolen` (no password) and database `tavolen_quiz`
#                                 (utf8mb4); prints the port and writes it to DIR/port
#   localdb.sh stop DIR           stop it (by the PID it wrote)
#   localdb.sh status DIR         exit 0 when it answers
# LOCALDB_BIND (default 127.0.0.1): the addresses it listens on, comma-separated; the
# benchmark adds the address of its private bridge so that instances in network
# namespaces of their own can share the server.
# LOCALDB_ARGS: further server arguments, separated by spaces (the TLS test passes its
# certificate files and --require-secure-transport=ON).
set -euo pipefail

cmd=${1:?usage: localdb.sh start|stop|status DIR [PORT]}
dir=${2:?usage: localdb.sh start|stop|status DIR [PORT]}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
sock="$dir/mysqld.sock"

# A free port below the kernel's ephemeral range, so that no outgoing connection
# of a test running meanwhile can take it before the server binds it.
free_port() {
  python3 - <<'PY' 2>/dev/null || echo $((20000 + RANDOM % 12000))
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for _ in range(200):
    port = random.randint(10000, low - 1) if low > 11000 else 0
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
        print(s.getsockname()[1])
        break
    except OSError:
        pass
    finally:
        s.close()
PY
}

answers() { mariadb-admin --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1; }
# The server answers on its recorded port here too: a server started inside
# another network namespace answers on its socket file but not on this
# namespace's loopback.
reachable() {
  [ -f "$dir/port" ] && mariadb-admin --no-defaults --protocol=tcp --host=127.0.0.1 \
    --port="$(cat "$dir/port")" --connect-timeout=2 -utavolen ping >/dev/null 2>&1
}
stop_server() {
  if [ -f "$dir/mysqld.pid" ]; then
    pid=$(cat "$dir/mysqld.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
}

case "$cmd" in
  start)
    if answers; then
      if reachable; then cat "$dir/port"; exit 0; fi
      stop_server  # left running from another namespace: start one here
    fi
    requested=${3:-0}
    # Temporary tables and files go to a folder of the server's own, not to the
    # caller's TMPDIR (which the server's user may not write, or others share).
    mkdir -p "$dir/tmp"
    if [ ! -d "$dir/data/mysql" ]; then
      mkdir -p "$dir/data"
      TMPDIR=$dir/tmp mariadb-install-db --no-defaults --auth-root-authentication-method=socket \
        --datadir="$dir/data" --user="$(id -un)" >"$dir/install.log" 2>&1
    fi
    read -r -a extra <<<"${LOCALDB_ARGS:-}"
    # A port chosen here can still be taken before the server binds it; then
    # another one is tried.
    for _ in 1 2 3 4 5; do
      port=$requested
      [ "$port" != 0 ] || port=$(free_port)
      logged=0
      [ ! -f "$dir/error.log" ] || logged=$(wc -l <"$dir/error.log")
      # --no-defaults: nothing of the machine's configuration leaks in; utf8mb4 is set explicitly.
      setsid mariadbd --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$sock" --port="$port" \
        --bind-address="${LOCALDB_BIND:-127.0.0.1}" --pid-file="$dir/mysqld.pid" --user="$(id -un)" \
        --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
        --skip-name-resolve --max-connections=2000 --innodb-buffer-pool-size=256M \
        --innodb-flush-log-at-trx-commit=2 --log-error="$dir/error.log" ${extra[@]+"${extra[@]}"} \
        </dev/null >/dev/null 2>&1 &
      server=$!
      for _ in $(seq 1 300); do
        answers && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
      done
      answers && break
      kill -0 "$server" 2>/dev/null && break
      [ "$requested" = 0 ] && [ -n "$(tail -n +"$((logged + 1))" "$dir/error.log" | grep "Address already in use")" ] || break
    done
    if ! answers; then
      echo "MariaDB did not start; the end of $dir/error.log:" >&2
      tail -n 15 "$dir/error.log" >&2
      exit 1
    fi
    echo "$port" >"$dir/port"
    mariadb --no-defaults --socket="$sock" -uroot <<'SQL'
CREATE DATABASE IF NOT EXISTS tavolen_quiz CHARACTER SET utf8mb4;
CREATE USER IF NOT EXISTS 'tavolen'@'127.0.0.1';
CREATE USER IF NOT EXISTS 'tavolen'@'localhost';
CREATE USER IF NOT EXISTS 'tavolen'@'::1';
GRANT ALL PRIVILEGES ON tavolen_quiz.* TO 'tavolen'@'127.0.0.1';
GRANT ALL PRIVILEGES ON tavolen_quiz.* TO 'tavolen'@'localhost';
GRANT ALL PRIVILEGES ON tavolen_quiz.* TO 'tavolen'@'::1';
-- Test suites make scratch databases of their own under this prefix.
GRANT ALL PRIVILEGES ON `quiz\_%`.* TO 'tavolen'@'127.0.0.1';
GRANT ALL PRIVILEGES ON `quiz\_%`.* TO 'tavolen'@'localhost';
FLUSH PRIVILEGES;
SQL
    echo "$port"
    ;;
  stop)
    stop_server
    ;;
  status)
    answers
    ;;
  *) echo "usage: localdb.sh start|stop|status DIR [PORT]" >&2; exit 2 ;;
esac
