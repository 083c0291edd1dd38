# One redis-server on loopback, data in memory only; with CORE_SERVICES_PERSIST=1 (a local
# run) it keeps an append-only file in its folder and reads it back when started again.
# DIR/ctl.sh stop|start stops the server and starts it again on its port (an outage test).
#   start_redis DIR   prints: export CORE_TEST_REDIS=127.0.0.1:PORT
#   stop_redis DIR

# redis_ping PORT: succeeds once the server on PORT answers PONG.
redis_ping() {
  [ "$(redis-cli -h 127.0.0.1 -p "$1" ping 2>/dev/null)" = PONG ]
}

start_redis() {
  local dir=$1 port
  port=$(free_port)
  local keep=no; [ "${CORE_SERVICES_PERSIST:-}" = 1 ] && keep=yes
  cat > "$dir/ctl.sh" <<CTL
#!/usr/bin/env bash
# Stops or starts the Redis of this folder on port $port; each waits at most 10 s.
set -u
case "\${1:-}" in
  start)
    redis-server --bind 127.0.0.1 --port $port --dir "$dir" --save '' --appendonly $keep \\
      --logfile "$dir/redis.log" >/dev/null 2>&1 < /dev/null &
    echo \$! > "$dir/pid"
    for _ in \$(seq 100); do
      [ "\$(redis-cli -h 127.0.0.1 -p $port ping 2>/dev/null)" = PONG ] && exit 0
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
  "$dir/ctl.sh" start || { echo "redis did not start, see $dir/redis.log" >&2; return 1; }
  echo "export CORE_TEST_REDIS=127.0.0.1:$port"
}

stop_redis() {
  if [ -x "$1/ctl.sh" ]; then "$1/ctl.sh" stop; else stop_pid "$1/pid"; fi
}
