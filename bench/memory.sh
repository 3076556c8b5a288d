#!/usr/bin/env bash
# The update's peak memory with many offers at once: eight offers taken at
# the same moment, each served a 40 MB body (one a good release, seven with
# wrong digests), and the same with one of them a 150 MiB body sent without
# a length. One Updater holds one download at a time, so the peak stays near
# the largest single body plus a constant: the bounds checked are 40 MB +
# 64 MiB and 150 MiB + 64 MiB.
#
# Usage: bench/memory.sh [build-dir]   (default build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/default}"
helper="$build/tests/swap_helper"
[ -x "$helper" ] || { echo "memory: no $helper (cmake --build --preset default --target swap_helper)" >&2; exit 2; }
mib=$((1024 * 1024))
failed=0
run() { # bound-bytes helper-arguments...
  local bound="$1" work peak
  shift
  work="$(mktemp -d)"
  cp "$helper" "$work/tarvolen"
  "$work/tarvolen" memory "$@" 2>"$work/err" >/dev/null
  grep '^memory:' "$work/err"
  peak=$(sed -nE 's/^memory: .*\(([0-9]+) bytes\)$/\1/p' "$work/err")
  rm -rf "$work"
  if [ -z "$peak" ] || [ "$peak" -gt "$bound" ]; then
    echo "memory: peak ${peak:-unknown} bytes is above the bound of $bound bytes" >&2
    failed=1
  fi
}
run $((40000000 + 64 * mib)) 40000000 8
run $((150 * mib + 64 * mib)) 40000000 8 $((150 * mib))
exit "$failed"
