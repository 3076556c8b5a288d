#!/usr/bin/env bash
# Installs what building needs and is missing, builds the program (preset
# "demo": the default build without the tests), and runs `tarvolen demo`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
cmake --preset demo
cmake --build --preset demo
./build/default/apps/tarvolen/tarvolen demo
