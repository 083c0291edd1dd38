#!/usr/bin/env bash
# `make tsan`: builds the libraries with ThreadSanitizer (preset tsan) and runs their
# concurrency suites (HTTP server, platform client, caches, message queue, the module
# graph, the realtime push) under it on the test servers, with
# scripts/tsan-suppressions.txt. Not part of
# `make test`: the build is a folder of its own and the suites run several times slower.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache-core}"
[ -f build-tsan/build.ninja ] && [ ! CMakePresets.json -nt build-tsan/CMakeCache.txt ] || cmake --preset tsan >/dev/null
cmake --build --preset tsan

dir="$(mktemp -d /tmp/core-tsan-servers.XXXXXX)"
trap 'scripts/services.sh stop "$dir"; rm -rf "$dir"' EXIT
scripts/services.sh start "$dir" redis rediscluster mosquitto rabbitmq etcd influxdb postgres mariadb
set -a; . "$dir/env"; set +a
export CORE_SOURCE_DIR="$PWD"  # the suites that start servers of their own
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan-suppressions.txt halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
status=0
for suite in lib/http/http_test platform/client/platform_client_test lib/cache/cache_test lib/mq/mq_test \
             core-service/app/service_test core-service/realtime/realtime_test; do
  echo "tsan: $suite"
  # librdkafka's mock cluster crashes under the sanitizer: the realtime suite runs without it.
  filter=""; [ "$(basename "$suite")" = realtime_test ] && filter="--gtest_filter=-*Kafka*"
  (cd "build-tsan/$(dirname "$suite")" && "./$(basename "$suite")" $filter) || status=1
done
exit $status
