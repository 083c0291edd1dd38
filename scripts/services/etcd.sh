# One throwaway etcd member on loopback, its data under the services folder.
#   start_etcd DIR   prints: export CORE_TEST_ETCD=127.0.0.1:PORT
#   stop_etcd DIR

# etcd_healthy PORT: succeeds once the member on PORT reports itself healthy.
etcd_healthy() {
  curl -sf "http://127.0.0.1:$1/health" | grep -q '"health":"true"'
}

start_etcd() {
  local dir=$1 port
  port=$(free_port 2)
  etcd --name itest --data-dir "$dir/data" --logger=zap --log-outputs="$dir/etcd.log" \
    --listen-client-urls "http://127.0.0.1:$port" --advertise-client-urls "http://127.0.0.1:$port" \
    --listen-peer-urls "http://127.0.0.1:$((port + 1))" \
    --initial-advertise-peer-urls "http://127.0.0.1:$((port + 1))" \
    --initial-cluster "itest=http://127.0.0.1:$((port + 1))" --initial-cluster-state new \
    >"$dir/etcd.out" 2>&1 &
  echo $! > "$dir/pid"
  wait_for 20 etcd_healthy "$port" || { echo "etcd did not start, see $dir/etcd.log" >&2; return 1; }
  echo "export CORE_TEST_ETCD=127.0.0.1:$port"
}

stop_etcd() {
  stop_pid "$1/pid"
  rm -rf "$1/data"
}
