#!/usr/bin/env bash
# One whole update by the agent, as the daily timer makes it: a fresh folder
# under <parent> holding the agent and the program in place, the feed state
# an earlier day's run leaves (an untimed --check: the feed's validators and
# dpkg's answer about the program in place), the agent run there, and the
# folder removed afterwards, whatever the outcome. Prints one JSON line: the
# bytes of the program now in place and the agent process's wall time (the
# copies and the check left out).
#
#   bash bench/agent_in_fresh_folder.sh <parent> <agent_once> <program> <agent_once argument>...
set -euo pipefail
parent=$1 agent=$2 program=$3
shift 3
dir=$(mktemp -d "$parent/agent.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cp "$agent" "$dir/tarvolen-update"
cp "$program" "$dir/tarvolen"
status=0
"$dir/tarvolen-update" "$@" --check >&2 || status=$?
# 100: the offer is newer than the program in place, as it must be here.
[ "$status" -eq 100 ] || { echo "agent_in_fresh_folder.sh: the check ended with $status, not 100" >&2; exit 1; }
start=$EPOCHREALTIME
"$dir/tarvolen-update" "$@" >&2
end=$EPOCHREALTIME
printf '{"bytes": %d, "seconds": %s}\n' "$(stat -c %s "$dir/tarvolen")" \
  "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')"
