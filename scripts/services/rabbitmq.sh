# Two throwaway RabbitMQ nodes on loopback (guest/guest, virtual host "/"), data in DIR:
# one for the tests, one that the broker restart test stops and starts while nobody else
# uses it. Both start at once, in about 6 s.
#   start_rabbitmq DIR   prints: export CORE_TEST_RABBITMQ=127.0.0.1:PORT
#                                export CORE_TEST_RABBITMQ_RESTART=127.0.0.1:PORT2
#                                export CORE_TEST_RABBITMQ_CTL=DIR/restart/ctl.sh  (stop|start)
#   stop_rabbitmq DIR    also stops the nodes' epmd

# rabbitmq_node DIR PORT: writes DIR/ctl.sh for a node on PORT (PORT+1, PORT+2 for the
# distribution and epmd).
rabbitmq_node() {
  local dir=$1 port=$2
  mkdir -p "$dir"
  touch "$dir/rabbitmq.conf" "$dir/rabbitmq-env.conf"
  echo '[].' > "$dir/enabled_plugins"
  cat > "$dir/ctl.sh" <<CTL
#!/usr/bin/env bash
# Stops or starts the test node of this folder (the CLI needs the node's HOME and names).
set -u
export HOME=$dir RABBITMQ_NODENAME=itest$port@localhost RABBITMQ_NODE_IP_ADDRESS=127.0.0.1
export RABBITMQ_NODE_PORT=$port RABBITMQ_DIST_PORT=$((port + 1)) ERL_EPMD_ADDRESS=127.0.0.1
export ERL_EPMD_PORT=$((port + 2)) RABBITMQ_PID_FILE=$dir/rabbit.pid RABBITMQ_MNESIA_BASE=$dir/mnesia
export RABBITMQ_LOG_BASE=$dir/log RABBITMQ_CONFIG_FILE=$dir/rabbitmq RABBITMQ_CONF_ENV_FILE=$dir/rabbitmq-env.conf
export RABBITMQ_ENABLED_PLUGINS_FILE=$dir/enabled_plugins
export RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1}"
bin=/usr/lib/rabbitmq/bin
gone() { [ ! -e /proc/\$1 ] || grep -q '^State:.*Z' /proc/\$1/status 2>/dev/null; }
case "\${1:-}" in
  start)
    rm -f "\$RABBITMQ_PID_FILE"
    cd "$dir" || exit 1  # a crash dump lands in the node's own folder
    setsid \$bin/rabbitmq-server >> "$dir/stdout.log" 2>&1 < /dev/null &
    timeout 180 \$bin/rabbitmqctl -q -n "\$RABBITMQ_NODENAME" wait --timeout 180 "\$RABBITMQ_PID_FILE" >/dev/null 2>&1 ;;
  stop)
    [ -f "\$RABBITMQ_PID_FILE" ] || exit 0
    pid=\$(cat "\$RABBITMQ_PID_FILE"); kill "\$pid" 2>/dev/null
    for _ in \$(seq 100); do gone "\$pid" && { rm -f "\$RABBITMQ_PID_FILE"; exit 0; }; sleep 0.1; done
    kill -9 "\$pid" 2>/dev/null; rm -f "\$RABBITMQ_PID_FILE" ;;
  epmd-kill) epmd -kill >/dev/null 2>&1 || true ;;
  *) echo "usage: \$0 start|stop" >&2; exit 2 ;;
esac
CTL
  chmod +x "$dir/ctl.sh"
}

start_rabbitmq() {
  local dir=$1 main restart ok=0
  main=$(free_port 3)
  restart=$(free_port 3)
  rabbitmq_node "$dir/main" "$main"
  rabbitmq_node "$dir/restart" "$restart"
  "$dir/main/ctl.sh" start & local p1=$!
  "$dir/restart/ctl.sh" start & local p2=$!
  wait $p1 || ok=1
  wait $p2 || ok=1
  ((ok == 0)) || { echo "rabbitmq did not start, see $dir/*/log" >&2; return 1; }
  echo "export CORE_TEST_RABBITMQ=127.0.0.1:$main"
  echo "export CORE_TEST_RABBITMQ_RESTART=127.0.0.1:$restart"
  echo "export CORE_TEST_RABBITMQ_CTL=$dir/restart/ctl.sh"
}

stop_rabbitmq() {
  local node
  for node in "$1/main" "$1/restart"; do
    [ -x "$node/ctl.sh" ] || continue
    "$node/ctl.sh" stop
    "$node/ctl.sh" epmd-kill
  done
}
