#!/usr/bin/env bash
# `make run`: installs what is missing, builds, starts the local servers the default
# configuration needs under ./run/servers/ (or reuses them while they still run), and
# runs the service on configs/config.yaml, in debug mode and with a credential key of its
# own, both given through the environment. `make stop` stops the local servers.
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

# listens HOST:PORT: something accepts connections there.
listens() { (exec 3<>"/dev/tcp/${1%:*}/${1##*:}") 2>/dev/null; }
# alive DIR: the servers started in DIR still accept connections on every address of DIR/env.
alive() {
  [ -s "$1/env" ] && [ -s "$1/started" ] || return 1
  local addr
  for addr in $(sed -n 's/^export [A-Z_]*=\([0-9.]*:[0-9]*\)$/\1/p' "$1/env"); do
    listens "$addr" || return 1
  done
}

mapfile -t servers < <(grep -v '^#' scripts/run-servers.txt | grep -v '^\s*$' || true)
overrides=()
if ((${#servers[@]})); then
  mkdir -p run/servers
  starting=()
  for name in "${servers[@]}"; do
    dir="$PWD/run/servers/$name"
    if alive "$dir"; then
      echo "make run: $name still runs, reused"
      continue
    fi
    scripts/services.sh stop "$dir" >/dev/null 2>&1 || true
    # Redis keeps an append-only file under its folder, so logouts, login locks and
    # sessions outlive a restart.
    # A session of their own: a Ctrl-C that stops the service leaves them running.
    CORE_SERVICES_PERSIST=1 setsid -w scripts/services.sh start "$dir" "$name" > "run/servers/$name.log" 2>&1 &
    starting+=("$!:$name")
  done
  for entry in "${starting[@]}"; do
    wait "${entry%%:*}" || { echo "make run: ${entry#*:} did not start, see run/servers/${entry#*:}.log" >&2; exit 1; }
  done
  for name in "${servers[@]}"; do cat "run/servers/$name/env"; done > run/env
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
