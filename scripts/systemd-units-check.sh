#!/usr/bin/env bash
# Checks the agent's systemd user units with systemd's own checker, as they
# are installed (docs/agent.md): the units in ~/.config/systemd/user, the
# agent at ~/.local/bin/tarvolen-update, its manual page where man finds it,
# all under a scratch home. systemd-analyze verify must pass without a
# single warning. Exits 77 (skipped) where systemd-analyze is missing.
#   scripts/systemd-units-check.sh AGENT MANUAL-PAGE
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: scripts/systemd-units-check.sh AGENT MANUAL-PAGE" >&2; exit 2; }
agent="$1" page="$2"
units="$(cd "$(dirname "$0")/../packaging/systemd" && pwd)"
if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-units-check: skipped: systemd-analyze is not installed (Debian's systemd package)" >&2
  exit 77
fi
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
home="$scratch/home"
mkdir -p "$home/.config/systemd/user" "$home/.local/bin" "$scratch/man/man1" "$scratch/run"
chmod 700 "$scratch/run"
cp "$units/tarvolen-update.service" "$units/tarvolen-update.timer" "$home/.config/systemd/user/"
install -m 0755 "$agent" "$home/.local/bin/tarvolen-update"
cp "$page" "$scratch/man/man1/tarvolen-update.1"
# The user manager's checker needs a runtime folder; Documentation= is looked
# up with man, which MANPATH points at the page.
status=0
output="$(cd "$home/.config/systemd/user" &&
  HOME="$home" XDG_RUNTIME_DIR="$scratch/run" MANPATH="$scratch/man" \
    systemd-analyze --user verify "$PWD/tarvolen-update.timer" "$PWD/tarvolen-update.service" 2>&1)" || status=$?
if [ "$status" -ne 0 ] || [ -n "$output" ]; then
  printf '%s\n' "$output" >&2
  echo "systemd-units-check: systemd-analyze verify found faults (status $status)" >&2
  exit 1
fi
echo "systemd-units-check: $(systemd-analyze --version | head -n 1): the user units verify without a warning"
