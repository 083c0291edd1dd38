# A throwaway three-node Redis cluster on loopback (no replicas, data in memory only).
# Each node's cluster bus listens on its port + 10000, so those ports must be free too.
#   start_rediscluster DIR   prints: export CORE_TEST_REDIS_CLUSTER=127.0.0.1:P1,127.0.0.1:P2,127.0.0.1:P3
#   stop_rediscluster DIR
# Uses redis_ping of redis.sh.

# rediscluster_ports_free BASE: succeeds when BASE..BASE+2 and their bus ports can be bound.
rediscluster_ports_free() {
  python3 - "$1" <<'PY'
import socket, sys
base = int(sys.argv[1])
for p in [base + i for i in range(3)] + [base + 10000 + i for i in range(3)]:
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", p))
    except OSError:
        sys.exit(1)
    finally:
        s.close()
PY
}

# rediscluster_ok PORT: succeeds when the node sees the cluster healthy with all slots.
rediscluster_ok() {
  local info
  info=$(redis-cli -h 127.0.0.1 -p "$1" cluster info 2>/dev/null) || return 1
  grep -q 'cluster_state:ok' <<<"$info" && grep -q 'cluster_slots_ok:16384' <<<"$info" &&
    grep -q 'cluster_known_nodes:3' <<<"$info"
}

start_rediscluster() {
  local dir=$1 base="" try p
  for try in $(seq 1 50); do
    p=$(free_port 3)
    # The cluster bus ports (+10000) stay below the ephemeral range too.
    ((p + 10002 < $(ephemeral_low))) && rediscluster_ports_free "$p" && { base=$p; break; }
  done
  [ -n "$base" ] || { echo "rediscluster: no free ports" >&2; return 1; }
  local ports=("$base" $((base + 1)) $((base + 2))) addrs=()
  for p in "${ports[@]}"; do
    mkdir -p "$dir/$p"
    redis-server --bind 127.0.0.1 --port "$p" --dir "$dir/$p" --cluster-enabled yes \
      --cluster-config-file "$dir/$p/nodes.conf" --cluster-node-timeout 5000 \
      --save '' --appendonly no --logfile "$dir/$p/redis.log" >/dev/null 2>&1 &
    echo $! > "$dir/$p/pid"
    addrs+=("127.0.0.1:$p")
  done
  for p in "${ports[@]}"; do
    wait_for 10 redis_ping "$p" || { echo "rediscluster: node $p did not start" >&2; return 1; }
  done
  redis-cli --cluster create "${addrs[@]}" --cluster-replicas 0 --cluster-yes >"$dir/create.log" 2>&1 ||
    { echo "rediscluster: create failed, see $dir/create.log" >&2; return 1; }
  for p in "${ports[@]}"; do
    wait_for 30 rediscluster_ok "$p" || { echo "rediscluster: node $p not ready" >&2; return 1; }
  done
  local IFS=,
  echo "export CORE_TEST_REDIS_CLUSTER=${addrs[*]}"
}

stop_rediscluster() {
  local f
  for f in "$1"/*/pid; do
    [ -e "$f" ] && stop_pid "$f"
  done
  return 0
}
