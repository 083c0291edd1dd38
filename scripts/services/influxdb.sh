# One throwaway InfluxDB 1.x on loopback: HTTP, the RPC service and a UDP listener (database
# "udpdb", precision "ms", every point handed on at once), every folder under the services
# folder, reporting and the monitor's store off.
#   start_influxdb DIR   prints: export CORE_TEST_INFLUXDB=127.0.0.1:PORT
#                                export CORE_TEST_INFLUXDB_UDP=127.0.0.1:PORT (database udpdb)
#                                export CORE_TEST_INFLUXDB_LOG=DIR/influxd.log (its log, the
#                                statements it parsed among it)
#   stop_influxdb DIR

start_influxdb() {
  local dir=$1 port udp
  port=$(free_port 2)
  udp=$(free_port)
  cat > "$dir/influxdb.conf" <<CONF
reporting-disabled = true
bind-address = "127.0.0.1:$((port + 1))"
[meta]
  dir = "$dir/meta"
[data]
  dir = "$dir/data"
  wal-dir = "$dir/wal"
[monitor]
  store-enabled = false
[http]
  bind-address = "127.0.0.1:$port"
  log-enabled = false
[[udp]]
  enabled = true
  bind-address = "127.0.0.1:$udp"
  database = "udpdb"
  precision = "ms"
  batch-size = 1
  batch-timeout = "10ms"
CONF
  write_pid_ctl "$dir" \
    "sh -c 'exec influxd run -config $dir/influxdb.conf 2>>$dir/influxd.log'" \
    "curl -sf -o /dev/null http://127.0.0.1:$port/ping"
  "$dir/ctl.sh" start || { echo "influxdb did not start, see $dir" >&2; return 1; }
  echo "export CORE_TEST_INFLUXDB=127.0.0.1:$port"
  echo "export CORE_TEST_INFLUXDB_UDP=127.0.0.1:$udp"
  echo "export CORE_TEST_INFLUXDB_LOG=$dir/influxd.log"
}

stop_influxdb() {
  if [ -x "$1/ctl.sh" ]; then "$1/ctl.sh" stop; else stop_pid "$1/pid"; fi
  [ "${CORE_SERVICES_PERSIST:-}" = 1 ] || rm -rf "$1/data" "$1/wal" "$1/meta"
}
