# One throwaway mosquitto broker on loopback, anonymous, nothing persisted.
#   start_mosquitto DIR   prints: export CORE_TEST_MQTT=127.0.0.1:PORT
#                                 export CORE_TEST_MQTT_CTL=DIR/ctl.sh   (ctl.sh stop|start:
#                                 the broker restart tests stop and start it on the same port)
#   stop_mosquitto DIR

start_mosquitto() {
  local dir=$1 port
  port=$(free_port)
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
  stop)
    [ -f "$dir/mosquitto.pid" ] || exit 0
    pid=\$(cat "$dir/mosquitto.pid"); kill "\$pid" 2>/dev/null
    for _ in \$(seq 50); do gone "\$pid" && { rm -f "$dir/mosquitto.pid"; exit 0; }; sleep 0.1; done
    kill -9 "\$pid" 2>/dev/null; rm -f "$dir/mosquitto.pid" ;;
  *) echo "usage: \$0 start|stop" >&2; exit 2 ;;
esac
CTL
  chmod +x "$dir/ctl.sh"
  "$dir/ctl.sh" start || { echo "mosquitto did not start, see $dir/mosquitto.log" >&2; return 1; }
  echo "export CORE_TEST_MQTT=127.0.0.1:$port"
  echo "export CORE_TEST_MQTT_CTL=$dir/ctl.sh"
}

stop_mosquitto() {
  [ -x "$1/ctl.sh" ] && "$1/ctl.sh" stop
}
