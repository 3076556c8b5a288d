#!/usr/bin/env bash
# The vendor's trial of docs/releasing.md ("A vendor's trial"), run as
# written, and its outcome checked:
#   scripts/vendor-trial.sh
# The commands are read from the document of this commit, not copied here, so
# the document and the trial cannot drift apart. Two lines are the trial's
# own: the port (a free one on 127.0.0.1) and the clone, which comes from this
# repository's commit instead of the vendor's server. Everything happens in a
# scratch home directory: the keys in ~/tarvolen-keys, the clone and the
# served files in ~/trial, the installed programs in ~/.local/bin.
#
# Checked, from what the commands printed and the files they left:
#   tarvolen 1.0.0 installed, its agent's --check exits 100 for 2.0.0, and
#   its run installs 2.0.0 (the program, then the agent itself);
#   the 2.0.0 agent takes the key move to 5.0.0 from the old feed, and the
#   5.0.0 agent reads the new feed, signed with the new key, as current;
#   the installed programs are the served bytes, the previous one kept as
#   tarvolen.old, and no key is in the clone.
# and, on fresh copies of the 2.0.0 install (still on the old key):
#   the old feed still brings such an install across the move;
#   a feed signed with the new key at the old URL is refused as not the
#   vendor's, and an offer signed with the new key inside a feed signed with
#   the old one is refused with the supply-chain warning.
#
# Exit 0: all held; 1: a step or a check failed (its output is shown);
# 77: skipped, saying why (nginx, git or the commit's document missing).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
skip() { echo "vendor-trial: skipped: $*"; exit 77; }
fail() { echo "vendor-trial: FAILED: $*" >&2; exit 1; }

command -v git >/dev/null || skip "git is not installed"
[ -x /usr/sbin/nginx ] || skip "nginx is not installed (apt install nginx; the test profile installs it)"
commit="$(git -C "$repo" rev-parse HEAD 2>/dev/null)" || skip "$repo is not a git checkout"
document="$(git -C "$repo" show "$commit:docs/releasing.md")" || skip "the commit has no docs/releasing.md"
[ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] ||
  echo "vendor-trial: the work tree has uncommitted changes; the trial runs the commit $commit without them"

work="$(mktemp -d "${TMPDIR:-/tmp}/tarvolen-vendor-trial.XXXXXX")"
home="$work/home"
mkdir -p "$home"
stop_nginx() {
  local pid_file="$home/trial/nginx/nginx.pid"
  [ -s "$pid_file" ] || return 0
  kill "$(cat "$pid_file")" 2>/dev/null || true
  # nginx removes its pid file as it ends; the folder goes only after that.
  for _ in $(seq 100); do [ -e "$pid_file" ] || break; sleep 0.1; done
}
trap 'stop_nginx; rm -rf "$work"' EXIT

# ---- The section's ```sh blocks, in order.
section="$(awk '/^## A vendor.s trial$/ { on = 1; next } on && /^## / { exit } on' <<<"$document")"
[ -n "$section" ] || fail "docs/releasing.md has no section \"A vendor's trial\""
blocks="$work/blocks"
mkdir -p "$blocks"
awk -v dir="$blocks" '
  /^```sh$/ { n++; file = sprintf("%s/%02d.sh", dir, n); next }
  /^```$/ { file = ""; next }
  file != "" { print > file }' <<<"$section"
mapfile -t block_files < <(find "$blocks" -name '*.sh' | sort)
[ "${#block_files[@]}" -ge 2 ] || fail "the trial's section has fewer than two sh blocks"

# A port on 127.0.0.1 that nothing listens on (nginx takes no port 0).
port=""
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 20000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
done
[ -n "$port" ] || fail "no free port found on 127.0.0.1"

# The trial's two own lines, each of which must be there exactly once.
first="${block_files[0]}"
[ "$(grep -c '^port=8417 ' "$first")" = 1 ] || fail "the first block does not set port=8417"
[ "$(grep -c '^git clone https://git.example.com/tarvolen.git ~/trial/tarvolen$' "$first")" = 1 ] ||
  fail "the first block does not clone into ~/trial/tarvolen"
sed -i -e "s|^port=8417 .*|port=$port|" \
  -e "s|^git clone https://git.example.com/tarvolen.git ~/trial/tarvolen\$|git clone -q \"$repo\" ~/trial/tarvolen \\&\\& git -C ~/trial/tarvolen checkout -q --detach $commit|" \
  "$first"

# Every block but the last (which stops the server) in one shell, as a
# vendor types them; the checks below need the server still running.
script="$work/trial.sh"
last="${block_files[${#block_files[@]}-1]}"
for file in "${block_files[@]}"; do
  [ "$file" = "$last" ] || { cat "$file"; echo; }
done >"$script"
transcript="$work/transcript"
echo "vendor-trial: $commit in $work (port $port)"
started=$SECONDS
# A clean environment: no proxy, terminal or locale of the caller's.
run() { env -i HOME="$home" PATH="$PATH" USER="${USER:-root}" LC_ALL=C.UTF-8 "$@"; }
if ! run bash -euo pipefail -x "$script" >"$transcript" 2>&1; then
  cat "$transcript" >&2
  fail "a command of the trial failed (above)"
fi
echo "vendor-trial: the documented path ran in $((SECONDS - started)) s"

# ---- Its outcome.
expect_line() { # text, what it shows
  grep -qxF -- "$1" "$transcript" || { cat "$transcript" >&2; fail "no line \"$1\" ($2)"; }
}
expect_line "tarvolen 1.0.0" "1.0.0 installed"
expect_line "tarvolen 2.0.0 is available (installed: 1.0.0)" "the 1.0.0 agent's --check"
expect_line "exit 100" "the 1.0.0 agent's --check offers 2.0.0"
expect_line "tarvolen 2.0.0 installed (was 1.0.0)" "the normal update"
expect_line "tarvolen 2.0.0" "2.0.0 runs"
expect_line "tarvolen 5.0.0 installed (was 2.0.0)" "the update across the key move"
expect_line "tarvolen 5.0.0" "5.0.0 runs"
expect_line "tarvolen 5.0.0 is current" "the 5.0.0 agent trusts the new key's feed"
bin="$home/.local/bin" served="$home/trial/www/releases"
for program in tarvolen tarvolen-update; do
  cmp -s "$bin/$program" "$served/$program-5.0.0-linux-x86_64" || fail "$bin/$program is not the served 5.0.0"
done
[ "$(run "$bin/tarvolen-update" --version)" = "tarvolen-update 5.0.0" ] || fail "the agent did not update itself"
cmp -s "$bin/tarvolen.old" "$served/tarvolen-2.0.0-linux-x86_64" || fail "tarvolen.old is not the 2.0.0 it replaced"
clone="$home/trial/tarvolen"
keys_in_clone="$(find "$clone" -name '*.pem' -not -path "$clone/build/*" -print -quit)"
[ -z "$keys_in_clone" ] || fail "a key file is in the clone: $keys_in_clone"
[ -z "$(git -C "$clone" status --porcelain)" ] || fail "the trial left the clone's work tree unclean"
echo "vendor-trial: 1.0.0 -> 2.0.0 -> 5.0.0 (key move) held"

# ---- Installs still on the old key, during the move: copies of the 2.0.0
# install, each in a folder of its own (its own feed state).
old_install() { # folder
  install -D -m 0755 "$served/tarvolen-2.0.0-linux-x86_64" "$1/tarvolen"
  install -D -m 0755 "$served/tarvolen-update-2.0.0-linux-x86_64" "$1/tarvolen-update"
}
agent_says() { # folder, expected status, expected text (a fixed string in its output)
  local said status=0
  said="$(run "$1/tarvolen-update" 2>&1)" || status=$?
  if [ "$status" != "$2" ] || ! grep -qF -- "$3" <<<"$said"; then
    fail "the agent in $1 exited $status, not $2, or did not say \"$3\": $said"
  fi
}
www="$home/trial/www"
cp "$www/feed.json" "$work/old-feed.json"
old_install "$work/late"
agent_says "$work/late" 0 "tarvolen 5.0.0 installed (was 2.0.0)"
# The new feed at the old URL: not the key this install trusts.
cp "$www/feed-2.json" "$www/feed.json"
old_install "$work/new-feed"
agent_says "$work/new-feed" 1 "The update feed is not signed by this program's vendor key"
# The old key's feed naming the offers signed with the new key (the last
# publish left them in ~/trial/offers).
tools="$clone/build/default/tools"
run "$tools/tarvolen-sign-feed" --key "$home/tarvolen-keys/vendor-key.pem" \
  "$home"/trial/offers/*-5.0.0-linux-x86_64.json >"$www/feed.json"
old_install "$work/new-offer"
agent_says "$work/new-offer" 1 "Possible supply-chain tampering detected."
cmp -s "$work/new-offer/tarvolen" "$served/tarvolen-2.0.0-linux-x86_64" || fail "a refused update changed tarvolen"
cp "$work/old-feed.json" "$www/feed.json"
echo "vendor-trial: the old-key installs' refusals held"

# ---- The last block: the server stops as documented.
run bash -euo pipefail -c "cd ~ && $(cat "$last")" || fail "the last block (stopping the server) failed"
for _ in $(seq 100); do [ -e "$home/trial/nginx/nginx.pid" ] || break; sleep 0.1; done
[ ! -e "$home/trial/nginx/nginx.pid" ] || fail "nginx did not stop"
echo "vendor-trial: passed in $((SECONDS - started)) s"
