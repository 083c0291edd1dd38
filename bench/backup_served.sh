# Sourced by the backup benchmarks: starts the built service `$core` in the current folder
# (its configs/config.yaml) on `$port` with the servers of scripts/services.sh, registers the
# administrator, and defines `call` (curl as him on the project "default"), `q` (a text
# escaped for a query) and `wait_done` (the status of the record $1 once it left "running").
# Sets `pid` and `base`.
mqtt=$CORE_TEST_MQTT
env App.Redis.Addrs="$CORE_TEST_REDIS" App.Etcd.Endpoints="$CORE_TEST_ETCD" App.MQ.MQType=mqtt \
  App.MQ.MQTT.Host="${mqtt%:*}" App.MQ.MQTT.Port="${mqtt##*:}" App.TSDB.Influx.Addr="http://$CORE_TEST_INFLUXDB" \
  App.Server.HTTP.Host=127.0.0.1 App.Server.HTTP.Port=$port App.Server.GRPC.Host=127.0.0.1 \
  App.Server.GRPC.Port=$((port + 1)) App.JWTAuth.SigningKey=backup-bench-signing-key \
  "$core" -c configs/config.yaml > core.log 2>&1 &
pid=$!
base=http://127.0.0.1:$port
until curl -s -o /dev/null "$base/core/ping"; do
  # A service that could not start (its port taken) ends the run instead of a wait forever.
  kill -0 "$pid" 2> /dev/null || { tail -3 core.log >&2; exit 1; }
  sleep 0.1
done
token=$(curl -s -X POST "$base/core/register/admin" -H 'Content-Type: application/json' \
  -d '{"password":"bench-Test-1"}' | jq -r .token)
call() { curl -s -H "Authorization: $token" -H 'x-request-project: default' "$@"; }
q() { jq -rn --arg v "$1" '$v|@uri'; }
wait_done() {
  local status
  while :; do
    status=$(call "$base/core/backup/$1" | jq -r .status)
    [ "$status" != running ] && [ "$status" != null ] && { echo "$status"; return; }
    sleep 0.05
  done
}
