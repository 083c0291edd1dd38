# One throwaway redis-server on loopback, data in memory only.
#   start_redis DIR   prints: export CORE_TEST_REDIS=127.0.0.1:PORT
#   stop_redis DIR

# redis_stop_pid FILE: stops the server whose pid is in FILE, waiting at most 5 s.
redis_stop_pid() {
  local file=$1 pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  kill "$pid" 2>/dev/null || true
  local end=$((SECONDS + 5))
  while kill -0 "$pid" 2>/dev/null && ((SECONDS < end)); do sleep 0.05; done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$file"
}

# redis_ping PORT: succeeds once the server on PORT answers PONG.
redis_ping() {
  [ "$(redis-cli -h 127.0.0.1 -p "$1" ping 2>/dev/null)" = PONG ]
}

start_redis() {
  local dir=$1 port
  port=$(free_port)
  redis-server --bind 127.0.0.1 --port "$port" --dir "$dir" --save '' --appendonly no \
    --logfile "$dir/redis.log" >/dev/null 2>&1 &
  echo $! > "$dir/pid"
  wait_for 10 redis_ping "$port" || { echo "redis did not start, see $dir/redis.log" >&2; return 1; }
  echo "export CORE_TEST_REDIS=127.0.0.1:$port"
}

stop_redis() {
  redis_stop_pid "$1/pid"
}
