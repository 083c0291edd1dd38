#!/bin/sh
# Counts the compile units that include each named header, from the dependency log of a
# built tree (`ninja -t deps`): what a touch of that header rebuilds.
# Usage: scripts/rebuild-count.sh [-C build] header...
#        scripts/rebuild-count.sh --sources header...   (no build: every .cc as a unit of its
#        own, the production units in brackets; scripts/include-reach.py)
set -eu
if [ "${1:-}" = "--sources" ]; then shift; exec python3 "$(dirname "$0")/include-reach.py" "$@"; fi
dir=build
# A unit compiled through the compiler cache lists its headers relative to the build folder,
# one compiled without it (CCACHE_DISABLE=1) by their absolute paths: both count.
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "-C" ]; then dir=$2; shift 2; fi
deps=$(mktemp)
trap 'rm -f "$deps"' EXIT
ninja -C "$dir" -t deps >"$deps"
total=$(grep -c '^[^ ].*\.o: #deps' "$deps" || true)
for header in "$@"; do
  n=$(awk -v h="$header" -v root="$root" '
    /^[^ ].*\.o: #deps/ { unit = $1; next }
    unit != "" && ($1 == h || $1 == "../" h || $1 == root "/" h) { hit[unit] = 1 }
    END { c = 0; for (u in hit) c++; print c }' "$deps")
  echo "$n of $total $header"
done
