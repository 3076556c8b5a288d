#!/usr/bin/env bash
# Checks the agent's Windows scheduled task (packaging/windows/tarvolen-update.xml)
# without Windows: the XML parses (schtasks refuses a malformed file) and
# says what docs/agent.md promises: a daily calendar trigger with a random
# delay, the registering user's own token without elevation, and the agent
# as its one action. Exits 77 (skipped) where xmllint is missing.
set -euo pipefail
xml="$(cd "$(dirname "$0")/.." && pwd)/packaging/windows/tarvolen-update.xml"
command -v xmllint >/dev/null || { echo "task-xml-check: skipped: xmllint is not installed (libxml2-utils)" >&2; exit 77; }
xmllint --noout "$xml"
failed=0
expect() { # xpath (in the task's namespace, prefix t) wanted-value
  local got
  got="$(xmllint --xpath "string($1)" - <<<"$(sed 's/xmlns="[^"]*"//' "$xml")")"
  if [ "$got" != "$2" ]; then
    echo "task-xml-check: $1 is '$got', not '$2'" >&2
    failed=1
  fi
}
expect /Task/@version 1.2
expect /Task/Triggers/CalendarTrigger/ScheduleByDay/DaysInterval 1
expect /Task/Triggers/CalendarTrigger/RandomDelay PT4H
expect /Task/Principals/Principal/LogonType InteractiveToken
expect /Task/Principals/Principal/RunLevel LeastPrivilege
expect /Task/Settings/StartWhenAvailable true
expect "count(/Task/Actions/Exec)" 1
expect /Task/Actions/Exec/Command '%LOCALAPPDATA%\Programs\Tarvolen\tarvolen-update.exe'
[ "$failed" -eq 0 ] || exit 1
echo "task-xml-check: the scheduled task parses and runs the agent daily, as its user, without elevation"
