#!/usr/bin/env bash
# `make bench` after the build: runs every benchmark of build-bench/bench with the test
# servers they need (started on loopback in build-bench/servers, stopped at the end), then
# the start-up timing of `make run` (bench/make_run.sh, whose local servers `make stop`
# ends). A benchmark that fails or skips a case for want of something (Google Benchmark's
# "ERROR OCCURRED") is named at the end, and the run then fails.
#   bench/run_all.sh [NAME...]   only the named benchmarks (e.g. db model_create)
set -uo pipefail
cd "$(dirname "$0")/.."
servers="$PWD/build-bench/servers"
scripts/services.sh start "$servers" redis mosquitto etcd postgres rabbitmq influxdb >/dev/null || exit 1
trap 'scripts/services.sh stop "$servers" >/dev/null' EXIT
set -a
. "$servers/env"
set +a

benches=()
if (($#)); then
  for name in "$@"; do benches+=("build-bench/bench/${name}_bench"); done
else
  benches=(build-bench/bench/*_bench)
fi
failed=()
log=$(mktemp)
for b in "${benches[@]}"; do
  name=${b##*/}
  echo "== $name"
  if ! "$b" 2>&1 | tee "$log"; then
    failed+=("$name (failed)")
  elif grep -q "ERROR OCCURRED" "$log"; then
    failed+=("$name (skipped: $(grep -o "ERROR OCCURRED: '[^']*'" "$log" | sort -u | tr '\n' ' '))")
  fi
done
rm -f "$log"
if ((!$#)); then
  echo "== make_run"
  bench/make_run.sh || failed+=("make_run (failed)")
  make stop >/dev/null
fi
if ((${#failed[@]})); then
  printf 'not measured: %s\n' "${failed[@]}" >&2
  exit 1
fi
