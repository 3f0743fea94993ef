#!/usr/bin/env bash
# Installs the front end's node packages from its lockfile (npm ci, install
# scripts off), only when the lockfile changed since the last install.
set -euo pipefail
dir="$1"
cd "$dir"
want="$(sha256sum package-lock.json | cut -d' ' -f1)"
have="$(cat node_modules/.velto-lock.sha256 2>/dev/null || true)"
if [ "$want" != "$have" ]; then
  npm ci --ignore-scripts --prefer-offline --no-audit --no-fund --loglevel=error
  echo "$want" > node_modules/.velto-lock.sha256
fi
