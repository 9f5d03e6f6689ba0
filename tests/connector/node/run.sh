#!/usr/bin/env bash
# Installs the official MCP SDK from the committed lock file (once) and runs the SDK test.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -d node_modules/@modelcontextprotocol/sdk ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
exec node --test sdk_test.mjs
