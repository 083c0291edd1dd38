#!/usr/bin/env bash
# `make fuzz`: builds the fuzz targets (preset "fuzz") and runs each in turn for
# FUZZ_SECONDS (default 60) on one core. New inputs collect in build-fuzz/corpus/<name>
# beside the seeds of fuzz/corpus/<name>, which stay as they are; a finding is written to
# build-fuzz/findings/ and stops the run with its target's status.
# FUZZ_TARGETS="json config" runs only those targets.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache-core}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

seconds="${FUZZ_SECONDS:-60}"
targets="${FUZZ_TARGETS:-$(cd build-fuzz/fuzz && ls -- *_fuzz | sed 's/_fuzz$//')}"
mkdir -p build-fuzz/findings
for name in $targets; do
  mkdir -p "build-fuzz/corpus/$name"
  echo "fuzz: $name for ${seconds}s"
  "build-fuzz/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/findings/${name}-" "build-fuzz/corpus/$name" "fuzz/corpus/$name"
done
