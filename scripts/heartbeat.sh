# shellcheck shell=bash
# A line at least once a minute while a long step runs, so that a log which
# would stay quiet for minutes (a library build, a release, a second machine)
# still shows the step is alive. Sourced by the scripts that need it:
#   heartbeat LABEL COMMAND [ARG...]
# runs COMMAND and, every 60 s while it runs, prints "LABEL: still running
# (N s)" on standard error; returns COMMAND's status. COMMAND runs as a job of
# its own: it cannot change the caller's variables. Call heartbeat as a plain
# command (not under `||`, `&&` or `if`) when COMMAND is a shell function that
# counts on `set -e`: bash turns it off inside such a context. quietly
# (below) is heartbeat for a step whose output is shown only when it fails.
heartbeat() {
  local label="$1" owner=$BASHPID started=$SECONDS beat job status=0
  shift
  (
    nap=""
    # A stopped beat takes its pending sleep with it, so nothing holds the
    # caller's standard error open afterwards.
    trap '[ -z "$nap" ] || kill "$nap" 2>/dev/null; exit 0' TERM
    while :; do
      sleep 60 &
      nap=$!
      wait "$nap"
      kill -0 "$owner" 2>/dev/null || exit 0
      printf '%s: still running (%d s)\n' "$label" "$((SECONDS - started))"
    done
  ) >&2 &
  beat=$!
  "$@" &
  job=$!
  wait "$job" || status=$?
  kill "$beat" 2>/dev/null || true
  wait "$beat" 2>/dev/null || true
  return "$status"
}

# A step whose output matters only when it fails:
#   quietly LABEL COMMAND [ARG...]
# runs COMMAND under heartbeat LABEL with its standard output and error held
# in memory (not in a file: a full disk is one way a build fails), shows
# nothing when it succeeds, and when it fails prints "LABEL failed (status
# N); its output:" and all of it on standard error; returns COMMAND's
# status. The same rule as heartbeat's on `set -e` applies to COMMAND.
quietly() {
  local label="$1" output status=0
  shift
  # Inside: fd 3 is the capture, heartbeat's own lines go to standard error.
  output="$(heartbeat "$label" into_fd_3 "$@" 3>&1 1>&2)" || status=$?
  if [ "$status" -ne 0 ]; then
    printf '%s failed (status %d); its output:\n' "$label" "$status" >&2
    [ -z "$output" ] || printf '%s\n' "$output" >&2
  fi
  return "$status"
}
into_fd_3() { "$@" >&3 2>&3 3>&-; }
