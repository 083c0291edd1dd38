#!/usr/bin/env bash
# The local servers of `make run` (scripts/run-servers.txt), one folder each under
# ./run/servers/, their data kept from one run to the next:
#
#   scripts/local-servers.sh up      reuses each server that answers its readiness check,
#                                    starts a stopped one again on its folder (same port
#                                    and data), and starts a missing one; writes run/env
#   scripts/local-servers.sh stop    stops them, removing nothing (`make stop`)
#   scripts/local-servers.sh wipe    stops them and removes their data and ./data (`make wipe`)
#
# RUN_ROOT (default: the working copy) is the folder that holds run/ and data/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="${RUN_ROOT:-$(dirname "$here")}"
services="$here/services.sh"
# Every stop keeps the data: only `wipe` removes it.
export CORE_SERVICES_PERSIST=1

mapfile -t names < <(grep -v '^#' "$here/run-servers.txt" | grep -v '^\s*$' || true)

up() {
  mkdir -p "$root/run/servers"
  local name dir starting=() entry
  for name in "${names[@]}"; do
    dir="$root/run/servers/$name"
    if "$services" ready "$dir" 2>/dev/null; then
      echo "make run: $name still runs, reused"
      continue
    fi
    if "$services" resume "$dir" >> "$root/run/servers/$name.log" 2>&1; then
      echo "make run: $name started again on its data"
      continue
    fi
    "$services" stop "$dir" >/dev/null 2>&1 || true
    # A session of their own: a Ctrl-C that stops the service leaves them running.
    setsid -w "$services" start "$dir" "$name" > "$root/run/servers/$name.log" 2>&1 &
    starting+=("$!:$name")
  done
  for entry in "${starting[@]}"; do
    wait "${entry%%:*}" || { echo "make run: ${entry#*:} did not start, see run/servers/${entry#*:}.log" >&2; return 1; }
  done
  for name in "${names[@]}"; do cat "$root/run/servers/$name/env"; done > "$root/run/env"
}

stop() {
  local dir
  for dir in "$root"/run/servers/*/; do
    [ -d "$dir" ] && "$services" halt "$dir"
  done
  return 0
}

wipe() {
  local dir
  for dir in "$root"/run/servers/*/; do
    [ -d "$dir" ] && "$services" stop "$dir"
  done
  rm -rf "$root/run/servers" "$root/run/env" "$root/data"
  echo "make wipe: the local servers' data and ./data are removed"
}

case "${1:-}" in
  up) up ;;
  stop) stop ;;
  wipe) wipe ;;
  *) echo "usage: $0 up|stop|wipe" >&2; exit 2 ;;
esac
