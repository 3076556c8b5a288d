#!/usr/bin/env bash
# Installs what building and testing need and is missing, builds, runs the
# test suite, and ends with the skipped tests and each one's reason. The
# checks labelled slow (the crash test's sample, the soak), windows (a
# test that needs the Windows build) and trial (the vendor's trial, which
# builds three versions of its own) are left out: they need other builds
# and run on their own, as CI runs them (ctest --preset default -L slow).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
cmake --preset default
cmake --build --preset default
status=0
ctest --preset default --output-on-failure --label-exclude 'slow|windows|trial' --output-junit Testing/junit.xml || status=$?
bash scripts/skipped-tests.sh build/default/Testing/junit.xml
exit "$status"
