# One throwaway MariaDB 10.11 server on loopback, with a test user that may create and
# drop the databases the tests name.
#   start_mariadb DIR   prints: export CORE_TEST_MYSQL="host=127.0.0.1 port=P user=itest password=itestpw db=itest"
#   stop_mariadb DIR

mariadb_ping() {
  mariadb --no-defaults -h127.0.0.1 -P"$1" -uroot -e 'SELECT 1'
}

start_mariadb() {
  local dir=$1 port
  port=$(free_port)
  mariadb-install-db --no-defaults --datadir="$dir/data" --auth-root-authentication-method=normal \
    --skip-test-db --innodb-log-file-size=8M > "$dir/install.log" 2>&1 \
    || { echo "mariadb install-db failed, see $dir/install.log" >&2; return 1; }
  # Temporary tables in the server's own folder, apart from the system's shared temporary
  # folder and whatever else runs there. No file is synced to the disk, as PostgreSQL runs
  # with fsync off: a killed server keeps what it committed, a crashed machine may not, and
  # the tables each test creates and drops cost no flushes.
  mkdir -p "$dir/tmp"
  /usr/sbin/mariadbd --no-defaults --user=root --datadir="$dir/data" --socket="$dir/mysqld.sock" --tmpdir="$dir/tmp" \
    --port="$port" --bind-address=127.0.0.1 --pid-file="$dir/mysqld.pid" --log-error="$dir/error.log" \
    --innodb-log-file-size=8M --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --innodb-flush-log-at-trx-commit=2 --innodb-doublewrite=0 --innodb-flush-method=nosync \
    > /dev/null 2>&1 &
  echo $! > "$dir/pid"
  wait_for 30 mariadb_ping "$port" || { echo "mariadb did not start, see $dir/error.log" >&2; return 1; }
  mariadb --no-defaults -h127.0.0.1 -P"$port" -uroot -e "CREATE DATABASE itest;
    CREATE USER 'itest'@'%' IDENTIFIED BY 'itestpw'; CREATE USER 'itest'@'localhost' IDENTIFIED BY 'itestpw';
    GRANT ALL ON *.* TO 'itest'@'%'; GRANT ALL ON *.* TO 'itest'@'localhost';" \
    || { echo "mariadb: could not create the test user" >&2; return 1; }
  echo "export CORE_TEST_MYSQL=\"host=127.0.0.1 port=$port user=itest password=itestpw db=itest\""
}

stop_mariadb() {
  stop_pid "$1/pid" 10
}
