#!/usr/bin/env bash
# Installs node_modules from package-lock.json (npm ci) when it is missing or older than
# the lock. The build bundles the script libraries from it and needs no network after.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v npm >/dev/null 2>&1; then
  echo "js-deps: installing npm"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm
fi
stamp=node_modules/.package-lock.json  # written by npm ci
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  echo "js-deps: npm ci"
  npm ci --no-audit --no-fund --loglevel=error
fi
