# One throwaway etcd member on loopback, its data under the services folder.
# DIR/ctl.sh stop|start stops the member and starts it again on its port (an outage test).
#   start_etcd DIR   prints: export CORE_TEST_ETCD=127.0.0.1:PORT
#   stop_etcd DIR

# etcd_healthy PORT: succeeds once the member on PORT reports itself healthy.
etcd_healthy() {
  curl -sf "http://127.0.0.1:$1/health" | grep -q '"health":"true"'
}

start_etcd() {
  local dir=$1 port
  port=$(free_port 2)
  cat > "$dir/ctl.sh" <<CTL
#!/usr/bin/env bash
# Stops or starts the etcd member of this folder on port $port, keeping its data.
set -u
case "\${1:-}" in
  start)
    etcd --name itest --data-dir "$dir/data" --logger=zap --log-outputs="$dir/etcd.log" \\
      --listen-client-urls "http://127.0.0.1:$port" --advertise-client-urls "http://127.0.0.1:$port" \\
      --listen-peer-urls "http://127.0.0.1:$((port + 1))" \\
      --initial-advertise-peer-urls "http://127.0.0.1:$((port + 1))" \\
      --initial-cluster "itest=http://127.0.0.1:$((port + 1))" --initial-cluster-state new \\
      >>"$dir/etcd.out" 2>&1 < /dev/null &
    echo \$! > "$dir/pid"
    for _ in \$(seq 200); do
      curl -sf "http://127.0.0.1:$port/health" | grep -q '"health":"true"' && exit 0
      sleep 0.1
    done
    exit 1 ;;
  stop)
    [ -f "$dir/pid" ] || exit 0
    pid=\$(cat "$dir/pid"); kill "\$pid" 2>/dev/null
    for _ in \$(seq 100); do kill -0 "\$pid" 2>/dev/null || { rm -f "$dir/pid"; exit 0; }; sleep 0.1; done
    kill -9 "\$pid" 2>/dev/null; rm -f "$dir/pid" ;;
  *) echo "usage: \$0 start|stop" >&2; exit 2 ;;
esac
CTL
  chmod +x "$dir/ctl.sh"
  "$dir/ctl.sh" start || { echo "etcd did not start, see $dir/etcd.log" >&2; return 1; }
  echo "export CORE_TEST_ETCD=127.0.0.1:$port"
}

stop_etcd() {
  if [ -x "$1/ctl.sh" ]; then "$1/ctl.sh" stop; else stop_pid "$1/pid"; fi
  rm -rf "$1/data"
}
