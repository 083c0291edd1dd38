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
  write_pid_ctl "$dir" \
    "redis-server --bind 127.0.0.1 --port $port --dir $dir --save '' --appendonly $keep --logfile $dir/redis.log" \
    "redis-cli -h 127.0.0.1 -p $port ping | grep -q PONG"
  "$dir/ctl.sh" start || { echo "redis did not start, see $dir/redis.log" >&2; return 1; }
  echo "export CORE_TEST_REDIS=127.0.0.1:$port"
}

stop_redis() {
  if [ -x "$1/ctl.sh" ]; then "$1/ctl.sh" stop; else stop_pid "$1/pid"; fi
}
