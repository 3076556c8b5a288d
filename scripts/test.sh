#!/usr/bin/env bash
# Installs what building and testing need and is missing, builds, runs the
# whole test suite, and ends with the skipped tests and each one's reason.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
cmake --preset default
cmake --build --preset default
status=0
ctest --preset default --output-on-failure || status=$?
bash scripts/skipped-tests.sh build/default
exit "$status"
