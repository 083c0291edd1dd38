# One throwaway PostgreSQL 15 server on loopback, run as the postgres user (initdb refuses
# root), with fsync off. Its data and socket live in a folder of their own under /tmp, since
# the postgres user cannot enter DIR when a parent of it is private to root.
# DIR/ctl.sh stop|start stops the server and starts it again on its port (an outage test).
#   start_postgres DIR   prints: export CORE_TEST_POSTGRES="host=127.0.0.1 port=P user=postgres dbname=itest"
#   stop_postgres DIR

postgres_bin() { echo /usr/lib/postgresql/15/bin; }

start_postgres() {
  local dir=$1 port bin home
  bin=$(postgres_bin)
  port=$(free_port)
  home=$(mktemp -d /tmp/core-postgres.XXXXXX)
  echo "$home" > "$dir/home"
  chown postgres:postgres "$home"
  runuser -u postgres -- "$bin/initdb" -D "$home/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 -N \
    > "$dir/initdb.log" 2>&1 || { echo "postgres initdb failed, see $dir/initdb.log" >&2; return 1; }
  cat > "$dir/ctl.sh" <<CTL
#!/usr/bin/env bash
# Stops or starts the PostgreSQL of this folder on port $port.
set -u
case "\${1:-}" in
  start)
    runuser -u postgres -- "$bin/pg_ctl" -D "$home/data" -l "$home/postgres.log" -w -t 30 \\
      -o "-c listen_addresses=127.0.0.1 -p $port -k $home -c fsync=off" start > /dev/null ;;
  stop)
    runuser -u postgres -- "$bin/pg_ctl" -D "$home/data" -m fast -w -t 10 stop > /dev/null 2>&1 || true ;;
  *) echo "usage: \$0 start|stop" >&2; exit 2 ;;
esac
CTL
  chmod +x "$dir/ctl.sh"
  "$dir/ctl.sh" start || { echo "postgres did not start, see $home/postgres.log" >&2; return 1; }
  psql -q -h 127.0.0.1 -p "$port" -U postgres -d postgres -c "CREATE DATABASE itest" > /dev/null \
    || { echo "postgres: could not create the test database" >&2; return 1; }
  echo "export CORE_TEST_POSTGRES=\"host=127.0.0.1 port=$port user=postgres dbname=itest\""
}

stop_postgres() {
  local dir=$1 home
  [ -f "$dir/home" ] || return 0
  home=$(cat "$dir/home")
  runuser -u postgres -- "$(postgres_bin)/pg_ctl" -D "$home/data" -m fast -w -t 10 stop > /dev/null 2>&1 || true
  case "$home" in /tmp/core-postgres.*) rm -rf "$home" ;; esac
  rm -f "$dir/home"
}
