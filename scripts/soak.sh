#!/usr/bin/env bash
# The soak: offers pushed through one Updater, eight at a time, against
# loopback servers misbehaving at random (resets, stalls, lying lengths,
# wrong digests and signatures, oversize bodies, HTTP errors, no head at
# all, and now and then a good release), in the AddressSanitizer and
# UndefinedBehaviorSanitizer build. Reports the peak resident memory, the
# descriptors and threads at the start and the end, and the files left
# beside the program; fails when descriptors or threads grew, when anything
# but the program, its .old backup and the lock file is left, or when a
# sanitizer reports.
#
# Usage: scripts/soak.sh [--helper PROGRAM] [offers] [seed]
#   offers     default 1000 (CI: 100)
#   --helper   the sanitizer build's swap_helper to soak; when it is not
#              there, the soak is skipped (status 77) rather than built. The
#              default build's test of the soak passes it (ctest label slow).
# Without --helper it soaks build/sanitize/tests/swap_helper, built first
# when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
helper=""
if [ "${1:-}" = --helper ]; then
  helper="${2:?soak: --helper needs a program}"
  shift 2
fi
offers="${1:-1000}"
seed="${2:-$RANDOM}"

if [ -z "$helper" ]; then
  helper=build/sanitize/tests/swap_helper
  if [ ! -x "$helper" ]; then
    cmake --preset sanitize >/dev/null
    cmake --build --preset sanitize --target swap_helper
  fi
elif [ ! -x "$helper" ]; then
  echo "the sanitizer build's swap_helper is not at $helper (cmake --preset sanitize && cmake --build --preset sanitize)"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/app"
cp "$helper" "$work/app/tarvolen"

echo "soak: $offers offers, seed $seed"
started=$SECONDS
status=0
# The tasks' own lines go to the log; the figures come on standard error.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$work/app/tarvolen" soak "$offers" "$seed" >"$work/tasks.log" 2>"$work/soak.err" || status=$?
grep -v '^\[OTA ' "$work/soak.err" || true
echo "soak: $((SECONDS - started)) s; $(grep -c 'swap successful' "$work/tasks.log" || true) swaps"
[ "$status" = 0 ] || { echo "soak: the soak process failed ($status)" >&2; exit 1; }

figure() { grep "^soak: $1:" "$work/soak.err" | sed -E "s/.* $2 ([0-9]+).*/\1/"; }
failed=0
for what in descriptors threads; do
  if [ "$(figure start "$what")" != "$(figure end "$what")" ]; then
    echo "soak: $what changed from $(figure start "$what") to $(figure end "$what")" >&2
    failed=1
  fi
done
left="$(cd "$work/app" && find . -mindepth 1 -maxdepth 1 ! -name tarvolen ! -name tarvolen.old \
  ! -name .tarvolen.update.lock -printf '%f ')"
[ -z "$left" ] || { echo "soak: left beside the program: $left" >&2; failed=1; }
exit "$failed"
