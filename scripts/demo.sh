#!/usr/bin/env bash
# Installs what is missing, builds, and runs `tarvolen demo`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default --target tarvolen
./build/default/apps/tarvolen/tarvolen demo
