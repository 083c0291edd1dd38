# Two throwaway mosquitto brokers on loopback, anonymous, nothing persisted: one for the
# tests, one that the broker restart test stops and starts while nobody else uses it.
#   start_mosquitto DIR   prints: export CORE_TEST_MQTT=127.0.0.1:PORT
#                                 export CORE_TEST_MQTT_RESTART=127.0.0.1:PORT2
#                                 export CORE_TEST_MQTT_CTL=DIR/restart/ctl.sh  (stop|start)
#   stop_mosquitto DIR

# mosquitto_broker DIR PORT: writes DIR/ctl.sh for a broker on PORT and starts it.
mosquitto_broker() {
  local dir=$1 port=$2
  mkdir -p "$dir"
  printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser root\nlog_dest file %s\npid_file %s\n' \
    "$port" "$dir/mosquitto.log" "$dir/mosquitto.pid" > "$dir/mosquitto.conf"
  cat > "$dir/ctl.sh" <<CTL
#!/usr/bin/env bash
# Stops or starts the test broker of this folder; each waits at most 5 s.
set -u
gone() { [ ! -e /proc/\$1 ] || grep -q '^State:.*Z' /proc/\$1/status 2>/dev/null; }
case "\${1:-}" in
  start)
    mosquitto -c "$dir/mosquitto.conf" -d >/dev/null 2>&1 || exit 1
    for _ in \$(seq 50); do
      mosquitto_pub -h 127.0.0.1 -p $port -t ready -m x 2>/dev/null && exit 0
      sleep 0.1
    done
    exit 1 ;;
  ready) mosquitto_pub -h 127.0.0.1 -p $port -t ready -m x >/dev/null 2>&1 ;;
  stop)
    [ -f "$dir/mosquitto.pid" ] || exit 0
    pid=\$(cat "$dir/mosquitto.pid"); kill "\$pid" 2>/dev/null
    for _ in \$(seq 50); do gone "\$pid" && { rm -f "$dir/mosquitto.pid"; exit 0; }; sleep 0.1; done
    kill -9 "\$pid" 2>/dev/null; rm -f "$dir/mosquitto.pid" ;;
  *) echo "usage: \$0 start|stop|ready" >&2; exit 2 ;;
esac
CTL
  chmod +x "$dir/ctl.sh"
  "$dir/ctl.sh" start || { echo "mosquitto did not start, see $dir/mosquitto.log" >&2; return 1; }
}

start_mosquitto() {
  local dir=$1 main restart
  main=$(free_port)
  mosquitto_broker "$dir/main" "$main" || return 1
  restart=$(free_port)
  mosquitto_broker "$dir/restart" "$restart" || return 1
  echo "export CORE_TEST_MQTT=127.0.0.1:$main"
  echo "export CORE_TEST_MQTT_RESTART=127.0.0.1:$restart"
  echo "export CORE_TEST_MQTT_CTL=$dir/restart/ctl.sh"
}

stop_mosquitto() {
  local broker
  for broker in "$1/main" "$1/restart"; do
    [ -x "$broker/ctl.sh" ] && "$broker/ctl.sh" stop
  done
  return 0
}
