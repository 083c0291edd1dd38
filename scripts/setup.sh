#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs; quick when everything is there.
# This is the one list of packages: a module that needs a new one adds it here.
set -euo pipefail

PACKAGES=(
  # toolchain and tests
  g++ cmake ninja-build ccache pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  # the linker of the builds (the system linker where it is missing)
  lld
  # fuzz targets: clang with libFuzzer and the sanitizers' run-time libraries
  clang-14 libfuzzer-14-dev libclang-rt-14-dev
  # the test-server scripts pick free ports with python3
  python3
  # frame: JSON, URL, Asio/Beast headers, command line, configuration, crypto, time zones
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libcli11-dev libyaml-cpp-dev
  libfmt-dev libssl-dev zlib1g-dev libcurl4-openssl-dev libhowardhinnant-date-dev tzdata
  # HTTP frame: the curl program for the end-to-end gzip/CORS test
  curl
  # message queue: MQTT, Kafka and AMQP clients; test brokers and their command-line clients
  libpaho-mqttpp-dev libpaho-mqtt-dev librdkafka-dev librabbitmq-dev mosquitto mosquitto-clients rabbitmq-server
  # value helpers: character rules with Unicode scripts
  libre2-dev
  # Redis client (hiredis) and the Redis test servers
  libhiredis-dev redis-server redis-tools
  # SQL data access: SOCI with its SQLite, PostgreSQL and MySQL backends; the test servers
  libsoci-dev libsqlite3-dev libpq-dev libmariadb-dev postgresql mariadb-server
  # script engine: JavaScriptCore; node bundles the script libraries (scripts/js-deps.sh)
  libjavascriptcoregtk-4.1-dev nodejs
  # gRPC server and the platform's protocol files: grpc++, protobuf, protoc and its gRPC plugin
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
  # the README's gRPC example from Python (stubs by protoc's python plugins) and its test
  python3-grpcio python3-protobuf
  # the README's first session reads answers with jq
  jq
  # stored passwords: argon2id
  libargon2-dev
  # etcd client and registration: the etcd test server
  etcd-server
  # login: the captcha picture (cairo, a font) and the language list's generator (ICU)
  libcairo2-dev fonts-dejavu-core libicu-dev
  # workbook reader: the archive and the XML parser (lib/xlsx)
  libzip-dev libexpat1-dev
  # media library archives: gzip-tar (core/media_library/archives)
  libarchive-dev
  # the official account's XML events (core/messaging)
  libpugixml-dev
  # dashboard packages: 7-Zip as the tests' independent zip reader (lib/zip uses libzip)
  7zip
  # the log export: workbooks, PDF text layout, the font of Han and Latin glyphs the shipped
  # configuration, `make run` and the tests use, and the readers its tests check the files with
  libxlsxwriter-dev libpango1.0-dev fonts-droid-fallback fonts-wqy-microhei python3-openpyxl poppler-utils
  # the websocket push: a second, independent client for the cross-check over the built service
  python3-websockets
  # several instances behind a load balancer (scripts/cluster.sh)
  haproxy
  # time-series data: the InfluxDB 1.x test server (and the local run's)
  influxdb
  # the CQL fake store's check against an independent driver (lib/tsdb/cassandra/testing)
  python3-cassandra
)

# A stamp of the list as last found installed: while it matches and no package changed
# since (the package database is not newer), the package manager is not asked at all.
stamp="$(dirname "$0")/../build/setup-stamp"
wanted=$(printf '%s\n' "${PACKAGES[@]}" | sort)
if [ ! -f "$stamp" ] || [ /var/lib/dpkg/status -nt "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
  # dpkg-query exits 1 when it has never heard of a package: those are the missing ones.
  installed=$({ dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${PACKAGES[@]}" 2>/dev/null || true; } |
              awk '$1 == "ii" { print $2 }' | sort)
  mapfile -t missing < <(comm -23 <(echo "$wanted") <(echo "$installed"))
  if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  mkdir -p "$(dirname "$stamp")"
  echo "$wanted" > "$stamp"
fi

# The script libraries the build bundles (node_modules from package-lock.json).
"$(dirname "$0")/js-deps.sh"
