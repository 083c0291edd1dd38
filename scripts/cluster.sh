#!/usr/bin/env bash
# Several instances of the service behind a load balancer, on loopback:
#
#   scripts/cluster.sh up [DIR]     starts PostgreSQL, Redis, mosquitto, etcd and the
#                                   time-series server the instances start against
#                                   (scripts/services.sh), three instances on one shared
#                                   folder and HAProxy in front (scripts/cluster-haproxy.cfg);
#                                   prints the balancer's address
#   scripts/cluster.sh down [DIR]   ends the processes `up` started, by their PIDs
#
# DIR (default ./run/cluster) keeps everything: servers/ (the servers' data), shared/ (the
# instances' one folder: media tree, chunk staging, SVG library, backups), keys/, each
# instance's log and start script (core<N>.sh, which a rolling restart runs again), pids
# (one "name pid" a line) and env (BALANCER, CORE1..CORE3, the servers' addresses).
# The instances trust only the balancer, which connects from 127.0.0.2, to name a client.
# Build the service first (`make build`).
#
# For benchmarks: CLUSTER_CORE names the program (default build/core), CLUSTER_CPUS pins
# the instances, one `taskset -c` list each ("0-1 2-3 4-5"), CLUSTER_BALANCER_CPUS the
# balancer, and CLUSTER_SETTINGS adds settings of every instance ("App.Gorm.MaxIdleConns=16").
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
cmd="${1:-}"
core_program="${CLUSTER_CORE:-build/core}"
read -r -a instance_cpus <<<"${CLUSTER_CPUS:-}"
dir="$(mkdir -p "${2:-run/cluster}" && cd "${2:-run/cluster}" && pwd)"

free_port() { scripts/services.sh port; }

# listens HOST:PORT answers GET /core/time with 200.
healthy() { curl -sf -o /dev/null --max-time 2 "http://$1/core/time"; }

down() {
  if [ -s "$dir/pids" ]; then
    # Newest first: the balancer, then the instances.
    tac "$dir/pids" | while read -r name pid; do
      kill -TERM "$pid" 2>/dev/null || continue
      for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
      echo "cluster: $name ($pid) ended"
    done
    rm -f "$dir/pids"
  fi
  scripts/services.sh stop "$dir/servers" >/dev/null 2>&1 || true
}

up() {
  [ -x "$core_program" ] || { echo "cluster: $core_program is missing: make build" >&2; exit 1; }
  [ -s "$dir/pids" ] && { echo "cluster: $dir runs already (scripts/cluster.sh down $dir)" >&2; exit 1; }
  mkdir -p "$dir/shared/media" "$dir/shared/backup" "$dir/keys"
  scripts/services.sh start "$dir/servers" postgres redis mosquitto etcd influxdb >"$dir/servers.log" 2>&1
  set -a; . "$dir/servers/env"; set +a
  # The shared layout's database is the deployment's to create (TSDB.DBName).
  curl -sf -o /dev/null -X POST "http://$CORE_TEST_INFLUXDB/query" --data-urlencode 'q=CREATE DATABASE "core"'
  # One signing key and one credential key for all instances: a token or a stored
  # credential made on one is read on the others.
  for key in signing credential; do
    [ -s "$dir/keys/$key" ] || (umask 077; od -An -tx1 -N32 /dev/urandom | tr -d ' \n' > "$dir/keys/$key")
  done
  pg_host=$(sed -n 's/.*host=\([^ ]*\).*/\1/p' <<<"$CORE_TEST_POSTGRES")
  pg_port=$(sed -n 's/.*port=\([^ ]*\).*/\1/p' <<<"$CORE_TEST_POSTGRES")
  : > "$dir/pids"
  {
    cat "$dir/servers/env"
  } > "$dir/env"
  for n in 1 2 3; do
    http_port=$(free_port); grpc_port=$(free_port)
    pin=""
    [ -n "${instance_cpus[$((n - 1))]:-}" ] && pin="taskset -c ${instance_cpus[$((n - 1))]} "
    cat > "$dir/core$n.sh" <<SH
#!/usr/bin/env bash
# Instance $n of the cluster in $dir: runs it in the background and prints its PID.
cd "$root"
env \\
  App.Gorm.DBType=postgres App.Gorm.Postgres.Host=$pg_host App.Gorm.Postgres.Port=$pg_port \\
  App.Gorm.Postgres.User=postgres App.Gorm.Postgres.DBName=itest App.Gorm.Postgres.SSLMode=disable \\
  App.Redis.Addrs=$CORE_TEST_REDIS App.Etcd.Endpoints=$CORE_TEST_ETCD App.TSDB.Influx.Addr=http://$CORE_TEST_INFLUXDB \\
  App.MQ.MQTT.Host=${CORE_TEST_MQTT%:*} App.MQ.MQTT.Port=${CORE_TEST_MQTT##*:} App.MQ.MQTT.ClientIdPrefix=core$n \\
  App.Server.HTTP.Host=127.0.0.1 App.Server.HTTP.Port=$http_port \\
  App.Server.GRPC.Host=127.0.0.1 App.Server.GRPC.Port=$grpc_port \\
  App.Server.HTTP.TrustedProxies=127.0.0.2 ${CLUSTER_SETTINGS:-} \\
  App.JWTAuth.SigningKey=\$(cat "$dir/keys/signing") CredentialKey=\$(cat "$dir/keys/credential") \\
  FileServer="$dir/shared/media" SVG="$dir/shared/media/svg" Backup="$dir/shared/backup" \\
  ${pin}setsid $core_program -c configs/config.yaml >>"$dir/core$n.log" 2>&1 < /dev/null &
echo \$!
SH
    chmod +x "$dir/core$n.sh"
    echo "core$n $("$dir/core$n.sh")" >> "$dir/pids"
    echo "CORE$n=127.0.0.1:$http_port" >> "$dir/env"
  done
  set -a; . "$dir/env"; set +a
  for n in 1 2 3; do
    addr_var="CORE$n"
    for _ in $(seq 600); do healthy "${!addr_var}" && break; sleep 0.1; done
    healthy "${!addr_var}" || { echo "cluster: core$n did not start, see $dir/core$n.log" >&2; down; exit 1; }
  done
  BALANCER_ADDR="127.0.0.1:$(free_port)"
  echo "BALANCER=$BALANCER_ADDR" >> "$dir/env"
  CLUSTER_DIR="$dir" BALANCER_ADDR="$BALANCER_ADDR" CORE1="$CORE1" CORE2="$CORE2" CORE3="$CORE3" \
    ${CLUSTER_BALANCER_CPUS:+taskset -c "$CLUSTER_BALANCER_CPUS"} setsid haproxy -db -f scripts/cluster-haproxy.cfg \
    >"$dir/haproxy.log" 2>&1 < /dev/null &
  echo "haproxy $!" >> "$dir/pids"
  for _ in $(seq 100); do healthy "$BALANCER_ADDR" && break; sleep 0.1; done
  healthy "$BALANCER_ADDR" || { echo "cluster: the balancer did not start, see $dir/haproxy.log" >&2; down; exit 1; }
  echo "cluster: balancer http://$BALANCER_ADDR (instances $CORE1 $CORE2 $CORE3; $dir/env)"
}

case "$cmd" in
  up) up ;;
  down) down ;;
  *) echo "usage: $0 up|down [DIR]" >&2; exit 2 ;;
esac
