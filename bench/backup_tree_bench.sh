#!/usr/bin/env bash
# The export of a project with a large media library through the built service, beside the
# bare tools over the same folder: "/core/backup/export" with {"fileServer":true} polled
# until "succeed" (the tree copied into the backup folder and every file hashed for its
# manifest), beside `cp -a` of the library plus `sha256sum` of every copied file.
# On SQLite; the servers come from the CORE_TEST_* of scripts/services.sh.
#   bench/backup_tree_bench.sh [build/core] [megabytes of the tree] [rounds]
# prints one line per round: seconds of each side, MB/s and their ratio (bare / service).
set -euo pipefail
here=$(dirname "$(realpath "$0")")
core=$(realpath "${1:-build/core}")
megabytes=${2:-1024}
rounds=${3:-3}

work=$(mktemp -d /tmp/backup-tree-bench.XXXX)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; [ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"' EXIT
port=$((20000 + RANDOM % 20000))
mkdir -p "$work/configs"
cat > "$work/configs/config.yaml" <<EOF
App:
  ServerName: core
  RunMode: release
  Root:
    UserName: root
  Log:
    Level: 2
    Output: stdout
  Gorm:
    DBType: sqlite3
    Sqlite3:
      Path: ./data/core.db
FileServer: ./data/media
MediaLibraryPath: mediaLibrary
Backup: ./data/backup
MaxFreeDiskSpaceForBackup: 1
EOF
# The library: nine tenths of the bytes in files of 1 MB, the rest in files of 16 KB.
library=$work/data/media/mediaLibrary/default
mkdir -p "$library/large" "$library/small"
large=$((megabytes * 9 / 10))
for i in $(seq 1 "$large"); do head -c 1048576 /dev/urandom > "$library/large/f$i.bin"; done
for i in $(seq 1 $(((megabytes - large) * 64))); do head -c 16384 /dev/urandom > "$library/small/f$i.bin"; done
bytes=$(du -sb "$library" | cut -f1)

cd "$work"
. "$here/backup_served.sh"

for round in $(seq 1 "$rounds"); do
  rm -rf bare
  sync
  t0=$(date +%s.%N)
  cp -a "$library" bare
  find bare -type f -print0 | xargs -0 sha256sum > /dev/null
  t1=$(date +%s.%N)
  bare=$(echo "$t1 - $t0" | bc)
  rm -rf bare
  sync
  t0=$(date +%s.%N)
  id=$(call "$base/core/backup/export?query=$(q '{"name":"bench","item":{"fileServer":true}}')" | jq -r .id)
  [ "$(wait_done "$id")" = succeed ]
  t1=$(date +%s.%N)
  served=$(echo "$t1 - $t0" | bc)
  printf 'export-tree bytes=%d round=%d bare=%.2fs (%.1f MB/s) service=%.2fs (%.1f MB/s) ratio=%.2f\n' \
    "$bytes" "$round" "$bare" "$(echo "$bytes / $bare / 1000000" | bc -l)" "$served" \
    "$(echo "$bytes / $served / 1000000" | bc -l)" "$(echo "$bare / $served" | bc -l)"
  call -X DELETE "$base/core/backup/$id" > /dev/null
done
