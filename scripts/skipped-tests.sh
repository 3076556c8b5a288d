#!/usr/bin/env bash
# Lists the tests that a ctest run skipped, each with the reason it gave,
# from the JUnit report that the run wrote (ctest --output-junit FILE, a
# path relative to the build directory):
#   scripts/skipped-tests.sh [--none] [REPORT]
#     REPORT   default build/default/Testing/junit.xml (scripts/test.sh's run)
#     --none   exits 1 when any test was skipped: for runs in which every
#              test has what it needs (CI's checks)
# ctest marks a skipped test with a <skipped> element. The reason is in the
# test's output, which the report keeps: a GoogleTest case prints it between
# "file:line: Skipped" and "[  SKIPPED ]" (GTEST_SKIP() << "why"), a script
# as its last line. A test that printed neither has ctest's own reason (a
# missing file, a skip status).
set -euo pipefail
cd "$(dirname "$0")/.."
none=0
if [ "${1:-}" = --none ]; then
  none=1
  shift
fi
report="${1:-build/default/Testing/junit.xml}"
[ -f "$report" ] || { echo "skipped-tests.sh: no ctest report at $report" >&2; exit 1; }
command -v xmllint >/dev/null || { echo "skipped-tests.sh: xmllint is missing (scripts/install-deps.sh test)" >&2; exit 1; }

skipped='//testcase[skipped]'
count="$(xmllint --xpath "count($skipped)" "$report")"
if [ "$count" = 0 ]; then
  echo "No test was skipped."
  exit 0
fi
if [ "$count" = 1 ]; then echo "1 test was skipped:"; else echo "$count tests were skipped:"; fi
for i in $(seq "$count"); do
  test="($skipped)[$i]"
  name="$(xmllint --xpath "string($test/@name)" "$report")"
  name="${name%%  # GetParam() = *}" # a parameterised case names its value twice
  output="$(xmllint --xpath "string($test/system-out)" "$report")"
  if grep -q ': Skipped$' <<<"$output"; then
    reason="$(sed -n '/: Skipped$/,/^\[  SKIPPED \] /{/: Skipped$/d;/^\[  SKIPPED \] /d;/^$/d;p}' <<<"$output" |
      paste -sd ' ')"
    [ -n "$reason" ] || reason="(no reason given)"
  else
    reason="$(sed '/^[[:space:]]*$/d' <<<"$output" | tail -n 1)"
    [ -n "$reason" ] || reason="$(xmllint --xpath "string($test/skipped/@message)" "$report")"
  fi
  echo "  $name: $reason"
done
[ "$none" = 0 ] || { echo "skipped-tests.sh: $count test(s) skipped in a run that needs them all (above)" >&2; exit 1; }
