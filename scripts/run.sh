#!/usr/bin/env bash
# `make run`: installs what is missing, builds, starts the local servers the default
# configuration needs under ./run/servers/ (or reuses them while they still run), and
# runs the service on configs/config.yaml, in debug mode and with a credential key of its
# own, both given through the environment. `make stop` stops the local servers and keeps
# their data; `make wipe` removes it (scripts/local-servers.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache-core}"
# CMake configures only for a new build folder or changed presets; the build re-runs it by
# itself when a CMakeLists.txt changed.
if [ ! -f build/build.ninja ] || [ CMakePresets.json -nt build/CMakeCache.txt ]; then
  echo "make run: configuring the build (cmake --preset dev)"
  cmake --preset dev >/dev/null
fi
echo "make run: building the service (a first build takes minutes; [done/total] shows how far it is)"
cmake --build --preset dev --target core

mapfile -t servers < <(grep -v '^#' scripts/run-servers.txt | grep -v '^\s*$' || true)
overrides=()
if ((${#servers[@]})); then
  scripts/local-servers.sh up
  set -a; . run/env; set +a
  # The local servers listen on free ports: point the configuration at them.
  [ -n "${CORE_TEST_REDIS:-}" ] && overrides+=("App.Redis.Addrs=$CORE_TEST_REDIS")
  [ -n "${CORE_TEST_MQTT:-}" ] && overrides+=("App.MQ.MQTT.Host=${CORE_TEST_MQTT%:*}" "App.MQ.MQTT.Port=${CORE_TEST_MQTT##*:}")
  [ -n "${CORE_TEST_ETCD:-}" ] && overrides+=("App.Etcd.Endpoints=$CORE_TEST_ETCD")
  if [ -n "${CORE_TEST_INFLUXDB:-}" ]; then
    overrides+=("App.TSDB.Influx.Addr=http://$CORE_TEST_INFLUXDB")
    # The shared layout's database is the deployment's to create (DBName of configs/config.yaml).
    curl -sf -o /dev/null -X POST "http://$CORE_TEST_INFLUXDB/query" --data-urlencode 'q=CREATE DATABASE "core"'
  fi
fi
# A random key made once and kept under ./run, so that stored credentials stay readable
# from one run to the next.
key_file=run/credential-key
if [ ! -s "$key_file" ]; then
  mkdir -p run
  (umask 077; head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$key_file")
fi
overrides+=("CredentialKey=$(cat "$key_file")")
# The shipped configuration runs in release mode; a local run shows the details of errors.
echo "make run: debug mode (App.RunMode=debug), credential key from $key_file"
overrides+=("App.RunMode=debug")

# Token signing key: generated on first use and kept under ./run, so tokens stay valid
# across runs. Every instance and the platform's services must share the same key.
mkdir -p run
if [ ! -s run/signing-key ]; then
  (umask 077; od -An -tx1 -N32 /dev/urandom | tr -d " \n" > run/signing-key)
fi
overrides+=("App.JWTAuth.SigningKey=$(cat run/signing-key)")

mkdir -p data
exec env "${overrides[@]}" build/core -c configs/config.yaml
