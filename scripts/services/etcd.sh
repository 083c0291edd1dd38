# One throwaway etcd member on loopback, its data under the services folder (kept by a stop
# with CORE_SERVICES_PERSIST=1, a local run).
# DIR/ctl.sh stop|start stops the member and starts it again on its port (an outage test).
#   start_etcd DIR   prints: export CORE_TEST_ETCD=127.0.0.1:PORT
#   stop_etcd DIR

start_etcd() {
  local dir=$1 port
  port=$(free_port 2)
  write_pid_ctl "$dir" \
    "etcd --name itest --data-dir $dir/data --logger=zap --log-outputs=$dir/etcd.log \
      --listen-client-urls http://127.0.0.1:$port --advertise-client-urls http://127.0.0.1:$port \
      --listen-peer-urls http://127.0.0.1:$((port + 1)) --initial-advertise-peer-urls http://127.0.0.1:$((port + 1)) \
      --initial-cluster itest=http://127.0.0.1:$((port + 1)) --initial-cluster-state new" \
    "curl -sf http://127.0.0.1:$port/health | grep -q '\"health\":\"true\"'"
  "$dir/ctl.sh" start || { echo "etcd did not start, see $dir/etcd.log" >&2; return 1; }
  echo "export CORE_TEST_ETCD=127.0.0.1:$port"
}

stop_etcd() {
  if [ -x "$1/ctl.sh" ]; then "$1/ctl.sh" stop; else stop_pid "$1/pid"; fi
  [ "${CORE_SERVICES_PERSIST:-}" = 1 ] || rm -rf "$1/data"
}
