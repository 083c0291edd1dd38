#!/usr/bin/env bash
# A project's backup through the built service beside the bare tools, on SQLite:
#   export (GET "/core/backup/export", polled until "succeed") plus the download of its
#   package, beside sqlite3's ".backup" of the same file plus `zip -6` of the copy;
#   restore (upload of the package plus "/core/backup/import" under rule 3) beside
#   `unzip` of the bare zip plus sqlite3 writing the same rows back into the tables in one
#   transaction (each table emptied, then filled from the unzipped copy).
# Rows per size: models x records (one text column each), no trees. The servers come from
# the CORE_TEST_* of scripts/services.sh (Redis, MQTT, etcd, InfluxDB).
#   bench/backup_bench.sh [build/core] [models] [records per model...]
# The defaults, 20 models of 5,000, 45,000 and 450,000 records, make files of about 11 MB,
# 100 MB and 1 GB. BENCH_ROUNDS rounds per size (3), BENCH_SKIP_RESTORE=1 for the export
# alone; the service and every bare tool run
# on the cores of BENCH_CPUS (`taskset -c`, default 2,3). With BENCH_ENGINE=postgres the
# project lives on CORE_TEST_POSTGRES instead and only the export is measured, beside
# `pg_dump` of the project's schema plus `zip -6` of the dump.
# Prints the load, one line per round and side (seconds, MB/s of the database's bytes,
# ratio bare / service), the service's peak resident set above its idle one in that round,
# then per size min / median / max of each figure over the rounds.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
core=$(realpath "${1:-build/core}")
models=${2:-20}
shift 2 || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(5000 45000 450000)
rounds=${BENCH_ROUNDS:-3}
cpus=${BENCH_CPUS:-2,3}
pin() { taskset -c "$cpus" "$@"; }
echo "load: $(uptime)"
echo "cores: $cpus (service, curl and the bare tools)"

work=$(mktemp -d /tmp/backup-bench.XXXX)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; [ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"' EXIT
port=$((20000 + RANDOM % 20000))
mkdir -p "$work/configs"
engine=${BENCH_ENGINE:-sqlite3}
pg() { local k; for k in host port user dbname; do sed -n "s/.*\b$k=\([^ ]*\).*/\1/p" <<< "$CORE_TEST_POSTGRES"; done; }
if [ "$engine" = postgres ]; then
  read -r -d '' pghost pgport pguser pgdb < <(pg; printf '\0') || true
  gorm="    DBType: postgres
    Postgres:
      Host: $pghost
      Port: $pgport
      User: $pguser
      DBName: $pgdb"
  psql -q "$CORE_TEST_POSTGRES" -c 'DROP SCHEMA IF EXISTS "default" CASCADE' 2> /dev/null || true
else
  gorm="    DBType: sqlite3
    Sqlite3:
      Path: ./data/core.db"
fi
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
$gorm
MaxFreeDiskSpaceForBackup: 1
EOF
cd "$work"
. "$here/backup_served.sh"
# Every thread of the service on the cores (threads made later inherit them), and its calls too.
taskset -a -p -c "$cpus" "$pid" > /dev/null
call() { pin curl -s -H "Authorization: $token" -H 'x-request-project: default' "$@"; }
# Resets the peak resident set the kernel keeps for the service, so each round reports its own.
reset_peak() { echo 5 > /proc/$pid/clear_refs; }
# min / median / max of the numbers given.
spread() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {printf "%.2f / %.2f / %.2f", v[1], v[int((NR + 1) / 2)], v[NR]}'; }
now() { date +%s.%N; }
rss() { awk '/^VmRSS/ {print $2}' /proc/$pid/status; }
hwm() { awk '/^VmHWM/ {print $2}' /proc/$pid/status; }
db=$work/data/core.db
for m in $(seq 1 "$models"); do
  call -X POST "$base/core/t/schema" -H 'Content-Type: application/json' \
    -d "{\"id\":\"m$m\",\"title\":\"M$m\",\"schema\":{\"properties\":{\"name\":{\"type\":\"string\"}}}}" > /dev/null
done

# The service: export, then the download of its package; sets `id` and `served` (seconds).
served_export() {
  local t0 t1
  t0=$(date +%s.%N)
  local answer
  answer=$(call "$base/core/backup/export?query=$(q '{"name":"bench","item":{}}')")
  id=$(jq -r .id <<< "$answer")
  [ "$id" != null ] || { echo "export refused: $answer" >&2; exit 1; }
  [ "$(wait_done "$id")" = succeed ]
  written=$(echo "$(date +%s.%N) - $t0" | bc)
  call -o package.zip "$base/core/backup/download/$id"
  t1=$(date +%s.%N)
  served=$(echo "$t1 - $t0" | bc)
}

# The export on PostgreSQL beside pg_dump of the project's schema and a zip of the dump.
if [ "$engine" = postgres ]; then
  for records in "${sizes[@]}"; do
    for m in $(seq 1 "$models"); do
      psql -q "$CORE_TEST_POSTGRES" -c "DELETE FROM \"default\".m$m; INSERT INTO \"default\".m$m (id, name)
        SELECT lpad(to_hex(i), 24, '0'), 'name of record ' || i || ' with some text' FROM generate_series(1, $records) i;"
    done
    psql -q "$CORE_TEST_POSTGRES" -c 'VACUUM ANALYZE' > /dev/null
    bytes=$(psql -tA "$CORE_TEST_POSTGRES" -c "SELECT sum(pg_total_relation_size(c.oid)) FROM pg_class c
      JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'default' AND c.relkind = 'r'")
    for round in 1 2 3; do
      rm -f bare.sql bare.zip package.zip
      t0=$(date +%s.%N)
      pg_dump -n '"default"' -f bare.sql "$CORE_TEST_POSTGRES"
      zip -q -6 bare.zip bare.sql
      t1=$(date +%s.%N)
      bare=$(echo "$t1 - $t0" | bc)
      served_export
      printf 'export(postgres) records=%d bytes=%d round=%d bare=%.2fs (%.1f MB/s) service=%.2fs (%.1f MB/s) ratio=%.2f package=%d zip=%d\n' \
        "$records" "$bytes" "$round" "$bare" "$(echo "$bytes / $bare / 1000000" | bc -l)" "$served" \
        "$(echo "$bytes / $served / 1000000" | bc -l)" "$(echo "$bare / $served" | bc -l)" \
        "$(stat -c %s package.zip)" "$(stat -c %s bare.zip)"
      call -X DELETE "$base/core/backup/$id" > /dev/null
    done
  done
  exit 0
fi

for records in "${sizes[@]}"; do
  # Each model's table filled to `records` rows.
  for m in $(seq 1 "$models"); do
    sqlite3 "$db" "DELETE FROM m$m; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $records)
      INSERT INTO m$m (id, name) SELECT printf('%024x', i), printf('name of record %d with some text', i) FROM n;"
  done
  sqlite3 "$db" "PRAGMA wal_checkpoint(TRUNCATE);" > /dev/null
  bytes=$(stat -c %s "$db")
  mb=$(echo "$bytes / 1000000" | bc -l)
  # The bare restore's statements: each model's table emptied and filled from the copy.
  refill="ATTACH 'bare.db' AS b; BEGIN;"
  for m in $(seq 1 "$models"); do refill+=" DELETE FROM m$m; INSERT INTO m$m SELECT * FROM b.m$m;"; done
  refill+=" COMMIT;"
  export_ratios=() export_bare=() export_served=() restore_ratios=() restore_bare=() restore_served=() peaks=()
  for round in $(seq 1 "$rounds"); do
    # Every round reads the same file: the last round's restore left its rows in the WAL.
    sqlite3 "$db" "PRAGMA wal_checkpoint(TRUNCATE);" > /dev/null
    # The bare side: the online backup and a zip of it at Deflate level 6.
    rm -f bare.db bare.zip
    t0=$(now)
    pin sqlite3 "$db" ".backup bare.db"
    pin zip -q -6 bare.zip bare.db
    t1=$(now)
    bare=$(echo "$t1 - $t0" | bc)
    rm -f bare.db
    reset_peak
    idle=$(rss)
    served_export
    peak=$(($(hwm) - idle))
    ratio=$(echo "$bare / $served" | bc -l)
    printf 'export  records=%d bytes=%d round=%d bare=%.2fs (%.1f MB/s) service=%.2fs (%.1f MB/s; export %.2fs, download %.2fs) ratio=%.2f package=%d zip=%d peak-above-idle=%d KiB\n' \
      "$records" "$bytes" "$round" "$bare" "$(echo "$mb / $bare" | bc -l)" "$served" "$(echo "$mb / $served" | bc -l)" \
      "$written" "$(echo "$served - $written" | bc)" "$ratio" "$(stat -c %s package.zip)" "$(stat -c %s bare.zip)" "$peak"
    export_ratios+=("$ratio") export_bare+=("$(echo "$mb / $bare" | bc -l)") export_served+=("$(echo "$mb / $served" | bc -l)")
    peaks+=("$peak")
    if [ -n "${BENCH_SKIP_RESTORE:-}" ]; then
      call -X DELETE "$base/core/backup/$id" > /dev/null
      rm -f package.zip
      continue
    fi
    # Restore: unzip and the rows written back by sqlite3, beside the upload and the import under rule 3.
    rm -f bare.db
    t0=$(now)
    pin unzip -q -o bare.zip
    pin sqlite3 "$db" "$refill"
    t1=$(now)
    bare=$(echo "$t1 - $t0" | bc)
    call -X DELETE "$base/core/backup/$id" > /dev/null
    t0=$(now)
    call -F "file=@package.zip" "$base/core/backup/upload" > /dev/null
    rules=$(jq -cn '{table: 3}')
    run=$(call "$base/core/backup/import?query=$(q "{\"id\":\"$id\",\"name\":\"r\",\"moduleRules\":$rules}")" | jq -r .id)
    [ "$(wait_done "$run")" = succeed ]
    t1=$(now)
    served=$(echo "$t1 - $t0" | bc)
    ratio=$(echo "$bare / $served" | bc -l)
    printf 'restore records=%d bytes=%d round=%d bare=%.2fs service=%.2fs ratio=%.2f\n' \
      "$records" "$bytes" "$round" "$bare" "$served" "$ratio"
    restore_ratios+=("$ratio") restore_bare+=("$bare") restore_served+=("$served")
    call -X DELETE "$base/core/backup/$id" > /dev/null
    call -X DELETE "$base/core/backup/$run" > /dev/null
    rm -f bare.db package.zip
  done
  printf 'summary export  bytes=%d MB/s bare %s service %s ratio %s peak-above-idle KiB %s\n' "$bytes" \
    "$(spread "${export_bare[@]}")" "$(spread "${export_served[@]}")" "$(spread "${export_ratios[@]}")" "$(spread "${peaks[@]}")"
  [ -n "${BENCH_SKIP_RESTORE:-}" ] || printf 'summary restore bytes=%d seconds bare %s service %s ratio %s\n' "$bytes" \
    "$(spread "${restore_bare[@]}")" "$(spread "${restore_served[@]}")" "$(spread "${restore_ratios[@]}")"
done
echo "load: $(uptime)"
