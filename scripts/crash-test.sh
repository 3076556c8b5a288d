#!/usr/bin/env bash
# The crash test: a real update (a disposable copy of the tests' swap helper
# taking a signed offer from a loopback server) is killed with SIGKILL at
# each system call of its swap, from the taking of the update lock to the
# end, and at a sample of moments of its download, by strace's fault
# injection. After each kill:
#   - the program at its name is whole (the previous or the new release,
#     byte for byte) and runs;
#   - the next update (a newer release, no kill) succeeds;
#   - nothing release-sized survives it beside the program: only the
#     program, its .old backup and the lock file are left.
#
# Usage: scripts/crash-test.sh [--short] [--trials N] [build-dir]
#   --short    CI's sample (well under a minute): every 2nd system call of
#              the swap and 8 moments of the download, one trial each
#   --trials   kills at each kill point (default 2; 1 with --short)
#   build-dir  where swap_helper was built (default build/default)
# Prints one line per failed trial and a closing summary; exits 1 when any
# trial leaves a missing or mixed program, a program that does not run, a
# failed next update or a leftover.
set -euo pipefail
cd "$(dirname "$0")/.."

short=0
trials=""
while [ $# -gt 0 ]; do
  case "$1" in
    --short) short=1 ;;
    --trials) trials="$2"; shift ;;
    *) break ;;
  esac
  shift
done
build="${1:-build/default}"
[ -n "$trials" ] || trials=$([ "$short" = 1 ] && echo 1 || echo 2)
helper="$build/tests/swap_helper"
if [ ! -x "$helper" ] && [ "$build" = build/default ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target swap_helper
fi
[ -x "$helper" ] || { echo "crash-test: no $helper" >&2; exit 2; }
command -v strace >/dev/null || { echo "crash-test: strace is missing (scripts/install-deps.sh test)" >&2; exit 2; }

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cp "$helper" "$work/previous"
mkdir "$work/app"
cp "$work/previous" "$work/app/tarvolen"
# The server serves until its standard input closes: a FIFO held open here.
mkfifo "$work/server-in"
"$helper" serve "$work" <"$work/server-in" >"$work/server-out" 2>&1 &
server_pid=$!
exec 3>"$work/server-in"
for _ in $(seq 100); do grep -q ready "$work/server-out" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$work/server-out" || { echo "crash-test: the server did not start" >&2; cat "$work/server-out" >&2; exit 2; }
key="$(cat "$work/key.hex")"
release_size=$(stat -c %s "$work/release-0.2.0.bin")

fresh() {
  rm -rf "$work/app"
  mkdir "$work/app"
  cp "$work/previous" "$work/app/tarvolen"
}

# One traced update: the system calls of its main thread (which runs the
# task), in order, and where the swap begins (the first call that names the
# update lock).
fresh
strace -f -qq -o "$work/trace" "$work/app/tarvolen" tasks "$key" "$work/offer-0.2.0.json" >/dev/null
main_pid=$(head -1 "$work/trace" | awk '{print $1}')
# "<name> <ordinal of that call among the main thread's calls of that name> <phase>"
awk -v main="$main_pid" '
  $1 != main { next }
  {
    call = $2
    if (call ~ /^<\.\.\./ || call ~ /^(\+\+\+|---)/) next
    sub(/\(.*/, "", call)
    if (call !~ /^[a-z_0-9]+$/) next
    n[call]++
    if (!swap && index($0, ".update.lock") > 0) swap = 1
    if (!download && call == "connect") download = 1
    print call, n[call], swap ? "swap" : download ? "download" : "start"
  }' "$work/trace" >"$work/calls"
grep ' swap$' "$work/calls" >"$work/points"
swap_calls=$(wc -l <"$work/points")
download_calls=$(grep -c ' download$' "$work/calls" || true)
[ "$swap_calls" -gt 0 ] || { echo "crash-test: the traced update never took the update lock" >&2; exit 2; }
if [ "$short" = 1 ]; then
  awk 'NR % 2 == 1' "$work/points" >"$work/sample" && mv "$work/sample" "$work/points"
  downloads=8
else
  downloads=40
fi
# A sample of the download's calls, spread evenly over it.
grep ' download$' "$work/calls" | awk -v k="$downloads" -v total="$download_calls" \
  'total > 0 && (NR - 1) % int((total + k - 1) / k) == 0' >>"$work/points"

unreached=""
kills=0 not_killed=0 failures=0 missing=0 mixed=0 previous=0 new=0 points=0
while read -r call ordinal phase; do
  points=$((points + 1))
  for _ in $(seq "$trials"); do
    fresh
    status=0
    # Waited for as a background job, so that the shell's "Killed" can be silenced.
    strace -f -qq -o /dev/null -e trace="$call" -e inject="$call":signal=SIGKILL:when="$ordinal" \
      "$work/app/tarvolen" tasks "$key" "$work/offer-0.2.0.json" >/dev/null 2>&1 &
    wait $! 2>/dev/null || status=$?
    where="$phase $call #$ordinal"
    if [ "$status" = 137 ]; then
      kills=$((kills + 1))
    else
      not_killed=$((not_killed + 1))
      unreached="$unreached $where;"
    fi
    if [ ! -e "$work/app/tarvolen" ]; then
      missing=$((missing + 1)); failures=$((failures + 1)); echo "crash-test: $where: no program at its name"; continue
    elif cmp -s "$work/app/tarvolen" "$work/previous"; then
      previous=$((previous + 1))
    elif cmp -s "$work/app/tarvolen" "$work/release-0.2.0.bin"; then
      new=$((new + 1))
    else
      mixed=$((mixed + 1)); failures=$((failures + 1)); echo "crash-test: $where: a mixed program at its name"; continue
    fi
    if [ "$("$work/app/tarvolen" identify 2>&1)" != "swap helper ran" ]; then
      failures=$((failures + 1)); echo "crash-test: $where: the program at its name does not run"; continue
    fi
    out="$("$work/app/tarvolen" tasks "$key" "$work/offer-0.3.0.json" 2>&1 || true)"
    if ! cmp -s "$work/app/tarvolen" "$work/release-0.3.0.bin"; then
      failures=$((failures + 1)); echo "crash-test: $where: the next update failed: $out"; continue
    fi
    left="$(cd "$work/app" && find . -mindepth 1 -maxdepth 1 ! -name tarvolen ! -name tarvolen.old \
      ! -name .tarvolen.update.lock -printf '%f(%s) ')"
    if [ -n "$left" ]; then
      failures=$((failures + 1)); echo "crash-test: $where: left beside the program: $left"
    fi
  done
done <"$work/points"

echo "crash-test: $points kill points ($swap_calls system calls in the swap, $download_calls in the download; release $release_size bytes), $trials trial(s) each"
# The runs that were not killed, and the calls they never reached.
if [ -n "$unreached" ]; then
  echo "crash-test: $kills killed, $not_killed ran to the end (the call was not reached in that run:$unreached)"
else
  echo "crash-test: $kills killed, $not_killed ran to the end"
fi
echo "crash-test: program after the kill: $previous previous, $new new, $missing missing, $mixed mixed"
echo "crash-test: $failures failed trial(s)"
[ "$failures" = 0 ]
