#!/usr/bin/env bash
# The records mix through HAProxy in front of one, two and three instances of the service
# on one PostgreSQL, in alternating rounds on one running cluster (scripts/cluster.sh): one
# balancer per count, each in front of the first N instances. Each instance on cores of its
# own, PostgreSQL, the balancers, the clients and the other servers on others (printed),
# with the CPU each used per round; then the bare statements' ceiling on that PostgreSQL:
# pgbench with the statements of a read, a page with its count and an update, from as many
# clients, on the clients' cores.
#
# Then broker messages fanned out to SOCKETS "tabledata" sessions through the balancer of one
# instance and through that of three (MESSAGES per round).
#
#   bench/cluster_bench.sh [SECONDS] [ROUNDS] [CLIENTS] [SOCKETS] [MESSAGES]
#                                          (defaults 10, 3, 64, 3000, 100)
#
# CLUSTER_SETTINGS adds settings of every instance (scripts/cluster.sh).
#
# Build first: cmake --preset bench && cmake --build build-bench --target core
# cluster_load_bench cluster_fanout_bench
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10} rounds=${2:-3} clients=${3:-64} sockets=${4:-3000} messages=${5:-100}
# The machine's cores, split: three instances, PostgreSQL, the balancers, the clients, and
# Redis, mosquitto, etcd and the time-series server.
instance_cpus=("0-1" "2-3" "4-5")
postgres_cpus=6-9 balancer_cpus=10 client_cpus=11-12 server_cpus=13-14
build=build-bench
dir=$(mktemp -d /tmp/core-cluster-bench.XXXXXX)
extra_pids=()

end() {
  for pid in "${extra_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  scripts/cluster.sh down "$dir" >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap end EXIT

CLUSTER_SETTINGS=${CLUSTER_SETTINGS:-} CLUSTER_CORE=$build/core CLUSTER_CPUS="${instance_cpus[*]}" CLUSTER_BALANCER_CPUS=$balancer_cpus \
  scripts/cluster.sh up "$dir"
set -a; . "$dir/env"; set +a

# Pins a process and every thread and child it has now (a PostgreSQL backend forked later
# inherits its postmaster's cores).
pin() {
  local cpus=$1 pid=$2
  taskset -a -p -c "$cpus" "$pid" >/dev/null
  for child in $(ps -o pid= --ppid "$pid"); do taskset -a -p -c "$cpus" "$child" >/dev/null 2>&1 || true; done
}
postmaster=$(head -1 "$(cat "$dir/servers/postgres/home")/data/postmaster.pid")
pin $postgres_cpus "$postmaster"
for f in redis/pid etcd/pid influxdb/pid mosquitto/main/mosquitto.pid; do pin $server_cpus "$(cat "$dir/servers/$f")"; done

# A balancer in front of the first N instances: the cluster's file without the others.
port_of() { echo "${1##*:}"; }
balancer_ports=()
for n in 1 2; do
  addr="127.0.0.1:$(scripts/services.sh port)"
  sed "/^    server core[$((n + 1))-3] /d" scripts/cluster-haproxy.cfg > "$dir/haproxy-$n.cfg"
  mkdir -p "$dir/lb$n"
  CLUSTER_DIR="$dir/lb$n" BALANCER_ADDR="$addr" CORE1="$CORE1" CORE2="$CORE2" CORE3="$CORE3" \
    taskset -c $balancer_cpus haproxy -db -f "$dir/haproxy-$n.cfg" >"$dir/haproxy-$n.log" 2>&1 < /dev/null &
  extra_pids+=($!)
  balancer_ports+=("$(port_of "$addr")")
  for _ in $(seq 100); do curl -sf -o /dev/null "http://$addr/core/time" && break; sleep 0.1; done
done
balancer_ports+=("$(port_of "$BALANCER")")

token=$(curl -sf -X POST "http://$BALANCER/core/register/admin" -H 'Content-Type: application/json' \
  -d '{"password":"Cluster-bench-1"}' | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
declare -A pid_of
while read -r name pid; do pid_of[$name]=$pid; done < "$dir/pids"

echo "cores: instances ${instance_cpus[*]}, PostgreSQL $postgres_cpus, balancers $balancer_cpus, clients $client_cpus," \
  "Redis, mosquitto, etcd and the time-series server $server_cpus (of $(nproc))"
echo "load before: $(uptime)"
watched="postgres=$postmaster core1=${pid_of[core1]} core2=${pid_of[core2]} core3=${pid_of[core3]}"
watched+=" lb1=${extra_pids[0]} lb2=${extra_pids[1]} lb3=${pid_of[haproxy]} redis=$(cat "$dir/servers/redis/pid")"
watched+=" mosquitto=$(cat "$dir/servers/mosquitto/main/mosquitto.pid")"
CLUSTER_LOAD_SEED=1 CLUSTER_LOAD_CPU="$watched" \
  taskset -c $client_cpus "$build/bench/cluster_load_bench" "$token" "$clients" "$seconds" "$rounds" \
  "one=${balancer_ports[0]}" "two=${balancer_ports[1]}" "three=${balancer_ports[2]}"
echo "load after: $(uptime)"

# Broker messages fanned out to "tabledata" sessions: all through the one-instance balancer,
# then spread over three.
CORE_TEST_MQTT=$CORE_TEST_MQTT taskset -c $client_cpus "$build/bench/cluster_fanout_bench" "$token" "$sockets" \
  "$messages" "$rounds" "one=${balancer_ports[0]}" "three=${balancer_ports[2]}"
echo "load after: $(uptime)"

# The bare statements' ceiling on the same server, the instances ended first (their
# connections would leave pgbench's clients short of the server's limit).
for name in core1 core2 core3; do
  kill -TERM "${pid_of[$name]}"
  for _ in $(seq 300); do kill -0 "${pid_of[$name]}" 2>/dev/null || break; sleep 0.1; done
done
pg="$CORE_TEST_POSTGRES"
psql -q "$pg" -c "DROP TABLE IF EXISTS bare_meters" -c \
  "CREATE TABLE bare_meters (id text PRIMARY KEY, name text, level double precision, site text)" -c \
  "INSERT INTO bare_meters SELECT 'm' || i, 'n', i % 100, 's1' FROM generate_series(0, 1999) i" \
  -c "CREATE INDEX ON bare_meters (level)"
cat > "$dir/bare.sql" <<'SQL'
\set i random(0, 1999)
\set l random(0, 89)
SELECT * FROM bare_meters WHERE id = 'm' || :i;
SELECT * FROM bare_meters WHERE level >= :l ORDER BY id LIMIT 20;
SELECT count(*) FROM bare_meters WHERE level >= :l;
UPDATE bare_meters SET level = :l WHERE id = 'm' || :i;
SQL
for r in $(seq "$rounds"); do
  taskset -c $client_cpus /usr/lib/postgresql/15/bin/pgbench -n -M prepared -c "$clients" -j 2 -T "$seconds" \
    -f "$dir/bare.sql" "$pg" 2>/dev/null | awk -v r="$r" '/^tps/ { printf "bare round %d: %.0f transactions/s of 4 statements (%.0f statements/s)\n", r, $3, 4 * $3 }'
done
echo "load at the end: $(uptime)"
