#!/usr/bin/env bash
# Runs a program from a fresh copy of it in a new folder under <parent>, and
# removes the folder afterwards, whatever the outcome: for update_once, which
# replaces its own file and leaves a backup beside it.
#
#   bash bench/in_fresh_copy.sh <parent> <program> [<argument>...]
set -euo pipefail
parent=$1
program=$2
shift 2
dir=$(mktemp -d "$parent/app.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cp "$program" "$dir/"
"$dir/$(basename "$program")" "$@"
