# One redis-server on loopback, data in memory only; with CORE_SERVICES_PERSIST=1 (a local
# run) it keeps an append-only file in its folder and reads it back when started again.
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
  redis-server --bind 127.0.0.1 --port "$port" --dir "$dir" --save '' --appendonly "$keep" \
    --logfile "$dir/redis.log" >/dev/null 2>&1 &
  echo $! > "$dir/pid"
  wait_for 10 redis_ping "$port" || { echo "redis did not start, see $dir/redis.log" >&2; return 1; }
  echo "export CORE_TEST_REDIS=127.0.0.1:$port"
}

stop_redis() {
  stop_pid "$1/pid"
}
