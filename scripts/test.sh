#!/usr/bin/env bash
# Installs what building and testing need and is missing, builds, and runs
# the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
cmake --preset default
cmake --build --preset default
ctest --preset default --output-on-failure
