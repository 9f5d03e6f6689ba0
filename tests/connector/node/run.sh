#!/usr/bin/env bash
# Runs the SDK test. The SDK is installed from the committed lock file by scripts/test before the
# tests run (scripts/npm-ci tests/connector/node does that step alone).
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -d node_modules/@modelcontextprotocol/sdk ]; then
  echo "The MCP SDK is not installed: run scripts/npm-ci tests/connector/node (scripts/test does)." >&2
  exit 1
fi
exec node --test sdk_test.mjs
