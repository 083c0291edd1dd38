#!/usr/bin/env bash
# Starts or stops the servers the tests (or a local run) need, each on loopback on a
# free port, with its data in one temporary folder.
#
#   scripts/services.sh start DIR NAME...   starts the named servers, writes DIR/env
#   scripts/services.sh stop DIR            stops every server started in DIR
#   scripts/services.sh ready DIR           succeeds when every server of DIR answers its
#                                           own readiness check
#   scripts/services.sh halt DIR            stops them, keeping DIR as it is
#   scripts/services.sh resume DIR          starts them again on their ports and folders
#   scripts/services.sh port                prints a free port
#
# DIR/env holds the export lines the tests read (CORE_TEST_REDIS=127.0.0.1:port, ...).
# Each server is one file scripts/services/NAME.sh defining start_NAME and stop_NAME.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for f in "$here"/services/*.sh; do [ -e "$f" ] && . "$f"; done

# A free TCP port on 127.0.0.1, and as many following ones free as asked, outside the
# kernel's ephemeral range: a client's dial to a stopped server on a port of that range can
# be given the very port as its source, connect to itself and keep the server from starting.
free_port() {
  local span=${1:-1}
  python3 - "$span" <<'PY'
import socket, sys, random
span = int(sys.argv[1])
try:
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low, high = (int(x) for x in f.read().split())
except (OSError, ValueError):
    low, high = 32768, 60999
# Bases whose whole span lies below or above the ephemeral range.
ranges = [(a, b - span + 1) for a, b in ((10000, low - 1), (high + 1, 65535)) if b - span + 1 >= a]
if not ranges:
    sys.exit(1)
for _ in range(200):
    a, b = random.choice(ranges)
    base = random.randint(a, b)
    ok = True
    for p in range(base, base + span):
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", p))
        except OSError:
            ok = False
        finally:
            s.close()
    if ok:
        print(base); sys.exit(0)
sys.exit(1)
PY
}

# The first port of the kernel's ephemeral range.
ephemeral_low() {
  local low _
  read -r low _ < /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || low=32768
  echo "$low"
}

# wait_for SECONDS CMD...: runs CMD until it succeeds or the time is up.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= end)); then return 1; fi
    sleep 0.1
  done
}

# stop_pid FILE [SECONDS]: stops the process whose pid is in FILE, waiting at most
# SECONDS (default 5) before killing it, and removes FILE.
stop_pid() {
  local file=$1 limit=${2:-5} pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  kill "$pid" 2>/dev/null || true
  local end=$((SECONDS + limit))
  while kill -0 "$pid" 2>/dev/null && ((SECONDS < end)); do sleep 0.05; done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$file"
}

# write_pid_ctl DIR START READY: writes DIR/ctl.sh (start|stop) for a server that runs in the
# foreground: `start` runs the command line START in the background, keeps its pid in
# DIR/pid and waits at most 20 s until the command line READY succeeds; `ready` runs READY
# once; `stop` ends it, killing it after 10 s. An outage test stops and starts the server
# on its port with it.
write_pid_ctl() {
  local dir=$1 start=$2 ready=$3
  cat > "$dir/ctl.sh" <<CTL
#!/usr/bin/env bash
# Stops or starts the server of this folder on its port.
set -u
case "\${1:-}" in
  start)
    $start >/dev/null 2>&1 < /dev/null &
    echo \$! > "$dir/pid"
    for _ in \$(seq 200); do
      $ready >/dev/null 2>&1 && exit 0
      sleep 0.1
    done
    exit 1 ;;
  ready) $ready >/dev/null 2>&1 ;;
  stop)
    [ -f "$dir/pid" ] || exit 0
    pid=\$(cat "$dir/pid"); kill "\$pid" 2>/dev/null
    for _ in \$(seq 100); do kill -0 "\$pid" 2>/dev/null || { rm -f "$dir/pid"; exit 0; }; sleep 0.1; done
    kill -9 "\$pid" 2>/dev/null; rm -f "$dir/pid" ;;
  *) echo "usage: \$0 start|stop|ready" >&2; exit 2 ;;
esac
CTL
  chmod +x "$dir/ctl.sh"
}

# The control scripts of the servers started in DIR, one a line (a server may have several).
server_ctls() {
  local name
  while read -r name; do
    find "$1/$name" -maxdepth 2 -name ctl.sh -perm -u+x | sort
  done < "$1/started"
}

# `services.sh port`: a free port by the rule above, for another script's own servers.
[ "${1:-}" = port ] && { free_port; exit; }
cmd=${1:-}; dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR [NAME...]" >&2; exit 2; }
shift 2
case "$cmd" in
  start)
    # A second start into one folder would rewrite its env with only the new servers and
    # leave the earlier ones running unseen.
    if [ -s "$dir/started" ]; then
      echo "services: $dir still holds servers ($(paste -sd' ' "$dir/started")); stop them first" >&2
      exit 1
    fi
    mkdir -p "$dir"; : > "$dir/env"; : > "$dir/started"
    for name in "$@"; do
      echo "services: starting $name"
      mkdir -p "$dir/$name"
      "start_$name" "$dir/$name" >> "$dir/env"
      echo "$name" >> "$dir/started"
    done
    ;;
  stop)
    [ -f "$dir/started" ] || exit 0
    tac "$dir/started" | while read -r name; do "stop_$name" "$dir/$name" || true; done
    rm -f "$dir/started"
    ;;
  ready)
    [ -s "$dir/started" ] && [ -s "$dir/env" ] || exit 1
    ctls=$(server_ctls "$dir"); [ -n "$ctls" ] || exit 1
    for ctl in $ctls; do "$ctl" ready || exit 1; done
    ;;
  halt)
    [ -s "$dir/started" ] || exit 0
    for ctl in $(server_ctls "$dir"); do "$ctl" stop || true; done
    ;;
  resume)
    [ -s "$dir/started" ] && [ -s "$dir/env" ] || exit 1
    ctls=$(server_ctls "$dir"); [ -n "$ctls" ] || exit 1
    # A stop first: a control script of an older folder may not know `ready`, and a start
    # beside a server that still runs would leave that one unseen.
    for ctl in $ctls; do "$ctl" stop || true; "$ctl" start || exit 1; done
    for ctl in $ctls; do "$ctl" ready || exit 1; done
    ;;
  *) echo "unknown command $cmd" >&2; exit 2 ;;
esac
