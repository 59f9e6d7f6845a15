#!/usr/bin/env bash
# Full backups of a cluster run's database with mariadb-backup, and their
# restore into an emptied node that then rejoins the cluster (start.sh makes the run).
#   backup.sh backup RUN N DIR    copies node N's data into the new folder DIR while the
#                                 cluster serves (writes go on; commits pause for a moment at
#                                 the end of the copy), with the cluster position the copy
#                                 holds (xtrabackup_galera_info)
#   backup.sh prepare DIR         applies the redo log taken along, so that DIR holds data
#                                 files consistent at that position (needs no server)
#   backup.sh restore RUN N DIR   stops node N, empties its data folder, copies the prepared
#                                 backup in, records the backup's position in grastate.dat and
#                                 starts the node: it fetches the writes since the backup from
#                                 a donor's cache (IST), or everything (SST) when no cache
#                                 reaches back that far, and is Synced when this returns
# Each step prints one line; mariadb-backup's own output goes to DIR.backup.log,
# DIR.prepare.log and DIR.restore.log next to the backup, and the last lines of it
# to standard error when a step fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

usage() { echo "usage: backup.sh backup RUN N DIR | prepare DIR | restore RUN N DIR" >&2; exit 2; }
[ $# -ge 2 ] || usage
verb=$1

# Runs mariadb-backup with its output in log file $1; shows the end of it on failure.
mariadb_backup() {
  local log=$1
  shift
  if ! mariadb-backup "$@" >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "mariadb-backup failed; see $log" >&2
    exit 1
  fi
}

# Node number $1 of the run.
check_node() {
  if ! [[ "$1" =~ ^[0-9]+$ ]] || [ "$1" -lt 1 ] || [ "$1" -gt "$NODE_COUNT" ]; then usage; fi
}

# The cluster position of the prepared backup in folder $1 as "uuid seqno".
backup_position() {
  local info=$1/xtrabackup_galera_info
  [ -s "$info" ] || { echo "$1 holds no cluster position (xtrabackup_galera_info)" >&2; exit 2; }
  # "uuid:seqno", possibly followed by the GTID position
  awk '{ split($1, p, ":"); print p[1], p[2]; exit }' "$info"
}

elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

# backup and restore: RUN N DIR sets the run, the node n (checked) and the folder target.
node_and_folder() {
  [ $# -eq 4 ] || usage
  load_run "$2"
  n=$3
  check_node "$n"
  target=$4
  need_packages mariadb-backup
}

started=$(date +%s.%N)
case "$verb" in
  backup)
    node_and_folder "$@"
    [ ! -e "$target" ] || { echo "$target exists: a backup goes into a new folder" >&2; exit 2; }
    # The server's own settings (data folder, socket), then root by the socket as the other scripts.
    mariadb_backup "$target.backup.log" --defaults-file="$RUN/node$n/my.cnf" --backup --galera-info \
      --user=root --socket="$RUN/node$n/mysqld.sock" --target-dir="$target"
    read -r uuid seqno < <(backup_position "$target")
    echo "backup of node $n at position $uuid:$seqno in $target ($(du -sm "$target" | cut -f1) MB, $(elapsed "$started") s)"
    ;;
  prepare)
    [ $# -eq 2 ] || usage
    target=$2
    need_packages mariadb-backup
    mariadb_backup "$target.prepare.log" --prepare --target-dir="$target"
    echo "backup $target prepared ($(elapsed "$started") s)"
    ;;
  restore)
    node_and_folder "$@"
    grep -Eq '^backup_type = (log-applied|full-prepared)' "$target/xtrabackup_checkpoints" 2>/dev/null ||
      { echo "$target is not a prepared full backup (backup.sh prepare it first)" >&2; exit 2; }
    read -r uuid seqno < <(backup_position "$target")
    dir=$RUN/node$n
    "$here/node.sh" stop "$RUN" "$n"
    # Emptied, not removed: it may be the mount point of the node's own file system.
    find "$dir/data" -mindepth 1 -delete
    mariadb_backup "$target.restore.log" --defaults-file="$dir/my.cnf" --copy-back \
      --target-dir="$target" --datadir="$dir/data"
    # The position the data holds: the node asks a donor for the writes after it.
    cat >"$dir/data/grastate.dat" <<EOF
# GALERA saved state
version: 2.1
uuid:    $uuid
seqno:   $seqno
safe_to_bootstrap: 0
EOF
    "$here/node.sh" start "$RUN" "$n"
    echo "node $n restored from $target (position $uuid:$seqno) and Synced ($(elapsed "$started") s)"
    ;;
  *) usage ;;
esac
