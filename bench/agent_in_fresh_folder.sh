#!/usr/bin/env bash
# One whole update by the agent, as the daily timer makes it: a fresh folder
# under <parent> holding the agent and the program in place (no feed state,
# so the feed is fetched whole), the agent run there, and the folder removed
# afterwards, whatever the outcome. Prints one JSON line: the bytes of the
# program now in place and the agent process's wall time (the copies left
# out).
#
#   bash bench/agent_in_fresh_folder.sh <parent> <agent_once> <program> <agent_once argument>...
set -euo pipefail
parent=$1 agent=$2 program=$3
shift 3
dir=$(mktemp -d "$parent/agent.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cp "$agent" "$dir/tarvolen-update"
cp "$program" "$dir/tarvolen"
start=$EPOCHREALTIME
"$dir/tarvolen-update" "$@" >&2
end=$EPOCHREALTIME
printf '{"bytes": %d, "seconds": %s}\n' "$(stat -c %s "$dir/tarvolen")" \
  "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')"
