#!/usr/bin/env bash
# `make test`: installs what is missing, builds, replays the fuzz seeds under the sanitizers,
# starts the test servers, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
preset=dev; [ "${CI:-}" = "true" ] && preset=ci
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache-core}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

# The fuzz targets' seed corpora under the sanitizers (the main run below replays them
# without): the libraries built with clang in build-fuzz.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz

dir="$(mktemp -d /tmp/core-test-servers.XXXXXX)"
trap 'scripts/services.sh stop "$dir"; rm -rf "$dir"' EXIT
mapfile -t servers < <(grep -v '^#' scripts/test-servers.txt | grep -v '^\s*$' || true)
scripts/services.sh start "$dir" "${servers[@]}"
set -a; . "$dir/env"; set +a
ctest --preset "$preset"
