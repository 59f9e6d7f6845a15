#!/usr/bin/env bash
# Installs what building and running need, builds the release binary and runs
# the service on :3030 in the foreground.
# Without DATABASE_DSN it makes sure a MariaDB answers for the default
# connection string (starting a private one in .local/db when none does);
# without TOKEN_SIGNING_KEY it uses a random key kept in .local/signing-key.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh
# The test suites need tools that scripts/setup.sh --test installs; the service does not.
cmake --preset release -DQUIZ_BUILD_TESTS=OFF >/dev/null
cmake --build --preset release --target quiz-api

state="$root/.local"
mkdir -p "$state"
chmod 700 "$state"

default_db_answers() {
  mariadb --no-defaults --protocol=TCP -h127.0.0.1 -P3306 -utavolen tavolen_quiz -e 'SELECT 1' >/dev/null 2>&1
}

if [ -z "${DATABASE_DSN:-}" ] && ! default_db_answers; then
  if mariadb-admin --no-defaults --protocol=TCP -h127.0.0.1 -P3306 ping >/dev/null 2>&1 &&
     ! scripts/localdb.sh status "$state/db" 2>/dev/null; then
    # The machine's own server (Debian's package may start one): as root, create
    # the user and the database there through its socket.
    system_sock=/run/mysqld/mysqld.sock
    if [ -S "$system_sock" ] && mariadb --no-defaults --socket="$system_sock" -uroot -e 'SELECT 1' >/dev/null 2>&1; then
      echo "Creating user tavolen and database tavolen_quiz on the local MariaDB on port 3306" >&2
      mariadb --no-defaults --socket="$system_sock" -uroot <<'SQL'
CREATE DATABASE IF NOT EXISTS tavolen_quiz CHARACTER SET utf8mb4;
CREATE USER IF NOT EXISTS 'tavolen'@'127.0.0.1';
CREATE USER IF NOT EXISTS 'tavolen'@'localhost';
GRANT ALL PRIVILEGES ON tavolen_quiz.* TO 'tavolen'@'127.0.0.1';
GRANT ALL PRIVILEGES ON tavolen_quiz.* TO 'tavolen'@'localhost';
FLUSH PRIVILEGES;
SQL
    fi
    if ! default_db_answers; then
      echo "A server on 127.0.0.1:3306 does not accept user tavolen for tavolen_quiz; set DATABASE_DSN." >&2
      exit 1
    fi
  else
    echo "Starting a private MariaDB on 127.0.0.1:3306 (data in .local/db)" >&2
    # A buffer pool that holds the tables: past it every count and scan reads from disk.
    LOCALDB_ARGS="--innodb-buffer-pool-size=${MARIADB_BUFFER_POOL_SIZE:-1G} ${LOCALDB_ARGS:-}" \
      scripts/localdb.sh start "$state/db" 3306 >/dev/null
  fi
fi

if [ -z "${TOKEN_SIGNING_KEY:-}" ]; then
  keyfile="$state/signing-key"
  if [ ! -s "$keyfile" ]; then
    (umask 077; head -c 24 /dev/urandom | base64 | tr -d '\n' >"$keyfile")
  fi
  chmod 600 "$keyfile"
  TOKEN_SIGNING_KEY=$(cat "$keyfile")
  export TOKEN_SIGNING_KEY
fi

exec "$root/build/release/cmd/quiz-api"
