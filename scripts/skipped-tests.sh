#!/usr/bin/env bash
# Lists the tests that the last ctest run in a build directory skipped, each
# with the reason the test gave (GTEST_SKIP() << "why"), read from ctest's
# log of that run:
#   scripts/skipped-tests.sh [BUILD_DIR]   (default build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
log="${1:-build/default}/Testing/Temporary/LastTest.log"
[ -f "$log" ] || { echo "skipped-tests.sh: no ctest log at $log" >&2; exit 1; }
# In the log each test's output follows its "N/M Test: name" line; GoogleTest
# writes "file:line: Skipped", the reason on the lines after it, and
# "[  SKIPPED ] name" at the end of the test.
awk '
  /^[0-9]+\/[0-9]+ Test: / {
    name = $0
    sub(/^[0-9]+\/[0-9]+ Test: /, "", name)
    sub(/  # GetParam\(\) = .*/, "", name)  # a parameterised test names its value twice
    reason = ""
    in_reason = 0
    next
  }
  /: Skipped$/ { in_reason = 1; next }
  /^\[  SKIPPED \] / && in_reason {
    skipped[++count] = "  " name ": " (reason == "" ? "(no reason given)" : reason)
    in_reason = 0
    next
  }
  in_reason && NF { reason = (reason == "" ? $0 : reason " " $0) }
  END {
    if (count == 0) { print "No test was skipped."; exit }
    printf "%d test%s skipped:\n", count, (count == 1 ? " was" : "s were")
    for (i = 1; i <= count; i++) print skipped[i]
  }
' "$log"
