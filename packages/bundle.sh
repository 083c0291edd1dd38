#!/usr/bin/env sh
# Bundles each script library into one standalone script that assigns its global:
#   bundle.sh OUT_DIR
# Runs from the project's node_modules (scripts/js-deps.sh installs it); needs no network.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
out="$1"
mkdir -p "$out"
esbuild="$here/../node_modules/.bin/esbuild"
[ -x "$esbuild" ] || { echo "bundle.sh: $esbuild missing; run scripts/js-deps.sh" >&2; exit 1; }
cd "$here"
bundle() {  # entry global [extra flags]
  entry="$1"; global="$2"; shift 2
  "$esbuild" "entries/$entry.js" --bundle --format=iife --platform=browser --target=es2020 \
    --minify --legal-comments=eof --log-level=warning --global-name="$global" \
    --outfile="$out/$entry.js" "$@"
}
bundle buffer     Buffer
bundle lodash     lodash
bundle crypto-js  cryptoJs
bundle moment     moment
bundle xml-js     xmlJs     --alias:stream=./shims/empty.js
bundle formulajs  formulajsformulajs
bundle iconv-lite iconvLite --alias:buffer=./shims/buffer-global.js --alias:safe-buffer=./shims/buffer-global.js
cp bcd.js "$out/bcd.js"
