#!/usr/bin/env bash
# Times `make run` from its start to the service's first answer, twice: the second run,
# with nothing changed, reuses the build and the local servers the first one left.
#   bench/make_run.sh            prints one line per run: seconds to the first answer
# The servers stay running afterwards, as after any `make run` (`make stop` ends them).
set -euo pipefail
cd "$(dirname "$0")/.."
# Ports of its own, so that it does not meet a `make run` already serving 9000/9001.
port=${BENCH_HTTP_PORT:-19400}

answers() { curl -s -o /dev/null "http://127.0.0.1:$port/core/ping"; }

one_run() {
  local label=$1 start pid
  start=$(date +%s.%N)
  setsid env App.Server.HTTP.Port="$port" App.Server.GRPC.Port="$((port + 1))" make run > "run/bench-$label.log" 2>&1 &
  pid=$!
  until answers; do
    kill -0 "$pid" 2>/dev/null || { echo "make run ended early, see run/bench-$label.log" >&2; return 1; }
    sleep 0.05
  done
  awk -v a="$start" -v b="$(date +%s.%N)" -v l="$label" 'BEGIN { printf "%s: %.1f s to the first answer\n", l, b - a }'
  kill -INT -- -"$pid"
  wait "$pid" 2>/dev/null || true
}

mkdir -p run
answers && { echo "something already answers on port $port" >&2; exit 1; }
one_run first
one_run second
