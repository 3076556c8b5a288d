#!/usr/bin/env bash
# Builds the release preset, runs every benchmark beside its reference in the
# same run and prints one table of figures, ratios and goals on standard
# output (progress and tool output go to standard error).
#
#   bash bench/run.sh
#
# Installs what it needs and is missing first (scripts/install-deps.sh
# bench: Google Benchmark, Asio, curl, openssl, python3; a C compiler with
# static glibc comes with the build profile). Takes a few minutes on 2
# cores, most of it the build. The last line says whether every goal holds.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh bench

for tool in cmake ninja openssl curl cc python3 readelf /usr/sbin/nginx; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench/run.sh: '$tool' not found (scripts/install-deps.sh bench installs the tools)" >&2
    exit 1
  fi
done

step() { printf '\n== [%ds] %s\n' "$SECONDS" "$*" >&2; }
# The load average at each stage, for the table: other work on the machine
# skews every figure that is not a CPU time.
load() { echo "$1: $(cat /proc/loadavg)" >> "$work/loadavg.txt"; }

step "build: cmake --preset release"
cmake --preset release >&2
cmake --build --preset release >&2

build=$root/build/release
tarvolen=$build/apps/tarvolen/tarvolen
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvolen-bench.XXXXXX")
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
nginx_pid_file=""
cleanup() {
  stop_server
  if [ -n "$nginx_pid_file" ] && [ -s "$nginx_pid_file" ]; then kill "$(cat "$nginx_pid_file")" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Colour off (stdout is never a terminal here), the default worker count, and
# no proxy between the clients and the local server.
unset CLICOLOR_FORCE NO_COLOR CLICOLOR TARVOLEN_WORKER_THREADS
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY
export LC_ALL=C

load start

# ---- 1. Start-up --------------------------------------------------------------
step "start-up: tarvolen against a C++ program that builds and writes the same bytes"
# The goal's floor, bench/startup_floor, is built beside tarvolen (with its
# compiler, flags, static C++ runtime and link options) from the report's
# bytes. Two C programs print the same bytes for reference: one static (no
# loader at all) and one linked with the libraries tarvolen asks for by
# name, whose cost over the static one is the dynamic loader's and the
# libraries' own start-up.
#
# The shared libraries a program asks for by name.
needed_libs() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
needed=()
while read -r lib; do
  case $lib in
    libc.so.*|ld-linux*) ;;
    *) needed+=("-l:$lib") ;;
  esac
done < <(needed_libs "$tarvolen")

"$tarvolen" portfolio > "$work/portfolio.out"
python3 bench/make_floor.py c "$work/portfolio.out" > "$work/floor.c"
cc -O2 -static -o "$work/floor-static" "$work/floor.c"
cc -O2 -o "$work/floor-loader" "$work/floor.c" -Wl,--no-as-needed "${needed[@]}"
floor_cxx=$build/bench/startup_floor
for program in "$floor_cxx" "$work/floor-static" "$work/floor-loader"; do
  if ! "$program" | cmp -s - "$work/portfolio.out"; then
    echo "bench/run.sh: $(basename "$program") does not print what 'tarvolen portfolio' prints" >&2
    exit 1
  fi
done
needed_libs "$floor_cxx" > "$work/floor-cxx-needed.txt"
needed_libs "$tarvolen" > "$work/tarvolen-needed.txt"
# Each child's own CPU time from wait4, the four taking turns run by run,
# so that a burst of other work falls on all of them; the table takes medians.
q() { printf '%q' "$1"; }
startup=("tarvolen=$(q "$tarvolen") portfolio" "cxx=$(q "$floor_cxx")"
  "static=$(q "$work/floor-static")" "loader=$(q "$work/floor-loader")")
python3 bench/children.py 20 "$work/startup-warmup.json" "${startup[@]}"
python3 bench/children.py 300 "$work/startup.json" "${startup[@]}"

load "after start-up"

# ---- 2, 3. Digest and signature ---------------------------------------------
step "digest and signature: sha256_hex and verify_ed25519_signature against openssl speed"
# Five short rounds, ours and the reference taking turns, so that a change in
# the load on the machine falls on both; the table takes the best run of each.
for round in 1 2 3 4 5; do
  openssl speed -mr -seconds 1 -evp sha256 -bytes 16384 >> "$work/openssl-sha256.txt" 2>&1
  "$build/bench/update_bench" --benchmark_filter='sha256' \
    --benchmark_out="$work/update_bench-sha256-$round.json" --benchmark_out_format=json >&2
  openssl speed -mr -seconds 1 ed25519 >> "$work/openssl-ed25519.txt" 2>&1
  "$build/bench/update_bench" --benchmark_filter='ed25519' \
    --benchmark_out="$work/update_bench-ed25519-$round.json" --benchmark_out_format=json >&2
done

load "after digest and verify"

# ---- 4 to 8. Downloads, the whole update, a paced link, memory -------------------
step "download: payload server on 127.0.0.1"
mib=$((1024 * 1024))
sizes=($((10 * mib)) $((50 * mib)) $((150 * mib)))
# 1 Gbit/s: the link, not the machine, sets the pace.
paced="$((150 * mib))/paced=125000000"
served=("${sizes[@]}" "$((150 * mib))/chunked" "$paced")
: > "$work/servers.txt"
"$build/bench/bench_server" "${served[@]}" > "$work/servers.txt" &
server_pid=$!
for _ in $(seq 600); do
  [ "$(wc -l < "$work/servers.txt")" -ge ${#served[@]} ] && break
  kill -0 "$server_pid" 2>/dev/null || { echo "bench/run.sh: bench_server failed" >&2; exit 1; }
  sleep 0.1
done
[ "$(wc -l < "$work/servers.txt")" -ge ${#served[@]} ] || { echo "bench/run.sh: bench_server did not start" >&2; exit 1; }
declare -A url
while read -r size port; do
  url[$size]="http://127.0.0.1:$port/tarvolen-update.bin"
done < "$work/servers.txt"

# The verified download (one per process, as the product makes it) and the
# transport alone (the curl tool to /dev/null) take turns, size by size, run
# by run. Both figures leave out their process's start and library loading.
downloads=()
for size in "${sizes[@]}"; do
  downloads+=("ours-$size=$(q "$build/bench/download_once") $(q "${url[$size]}") $size")
  downloads+=("curl-$size=curl -sS --noproxy '*' -o /dev/null -w '%{time_total} %{size_download}\n' $(q "${url[$size]}")")
done
step "download: download_once and the curl tool in turns (warm-up round, then 21 rounds)"
python3 bench/children.py --capture 1 "$work/downloads-warmup.json" "${downloads[@]}"
# The payload server's CPU is recorded beside each run: on a machine with
# few cores it competes with the client for them.
python3 bench/children.py --capture --watch "$server_pid" 21 "$work/downloads.json" "${downloads[@]}"

# The whole update as a user waits for it, offer to swapped, one per process
# from a fresh copy of update_once (it replaces its own file), against two
# floors, each the curl tool's transfer plus a write of the same bytes beside
# it: write_once from fresh memory with fsync and rename, and the tighter
# one, a copy of the served bytes from the page cache with fsync, rename and
# a flush of the folder (dd conv=fsync, mv, sync -f). The four take turns,
# run by run.
# The update agent's feed, as a vendor serves it: a static file on nginx
# (which sends an ETag and answers If-None-Match with 304), signed with a
# throwaway key, offering the 150 MiB payload at the payload server's URL.
# The agent (agent_once: run_agent with this key and feed) runs as a whole
# process, as its daily timer runs it.
step "agent: its signed feed on nginx"
agent_dir=$work/agent
mkdir -p "$agent_dir/www" "$agent_dir/nginx/temp" "$agent_dir/current"
tools=$build/tools
agent_key=$("$tools/tarvolen-keygen" "$agent_dir/key.pem")
curl -sS --noproxy '*' -o "$work/payload-$((150 * mib))" "${url[$((150 * mib))]}"
"$tools/tarvolen-sign-release" --key "$agent_dir/key.pem" --release-version 9.9.9 --program tarvolen \
  --url "${url[$((150 * mib))]}" "$work/payload-$((150 * mib))" > "$agent_dir/offer.json"
"$tools/tarvolen-sign-feed" --key "$agent_dir/key.pem" "$agent_dir/offer.json" > "$agent_dir/www/feed.json"
nginx_port=""
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 20000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then nginx_port=$candidate; break; fi
done
[ -n "$nginx_port" ] || { echo "bench/run.sh: no free port for nginx" >&2; exit 1; }
cat > "$agent_dir/nginx/nginx.conf" <<END
daemon on;
master_process off;
pid $agent_dir/nginx/nginx.pid;
error_log $agent_dir/nginx/error.log;
events { worker_connections 64; }
http {
  log_format agent '\$status "\$http_user_agent"';
  access_log $agent_dir/nginx/access.log agent;
  client_body_temp_path $agent_dir/nginx/temp/body;
  proxy_temp_path $agent_dir/nginx/temp/proxy;
  fastcgi_temp_path $agent_dir/nginx/temp/fastcgi;
  uwsgi_temp_path $agent_dir/nginx/temp/uwsgi;
  scgi_temp_path $agent_dir/nginx/temp/scgi;
  types { application/json json; }
  root $agent_dir/www;
  server { listen 127.0.0.1:$nginx_port; }
}
END
/usr/sbin/nginx -p "$agent_dir/nginx" -c "$agent_dir/nginx/nginx.conf" -e "$agent_dir/nginx/error.log"
nginx_pid_file=$agent_dir/nginx/nginx.pid
feed_url="http://127.0.0.1:$nginx_port/feed.json"
agent=("$build/bench/agent_once" "$agent_key" "$feed_url")

mkdir "$work/apps"
updates=()
for size in $((10 * mib)) $((150 * mib)); do
  curl -sS --noproxy '*' -o "$work/payload-$size" "${url[$size]}"
  updates+=("update-$size=bash $(q bench/in_fresh_copy.sh) $(q "$work/apps") $(q "$build/bench/update_once") $(q "${url[$size]}") $size")
  updates+=("curl-$size=curl -sS --noproxy '*' -o /dev/null -w '%{time_total} %{size_download}\n' $(q "${url[$size]}")")
  updates+=("write-$size=$(q "$build/bench/write_once") $(q "$work/apps") $size")
  updates+=("copy-$size=$(q "$build/bench/write_once") $(q "$work/apps") $size $(q "$work/payload-$size")")
done
# The agent's whole update of 150 MiB, from a fresh folder holding it and
# tarvolen (this build's, older than the offer), in turns with the same floor.
updates+=("agent-$((150 * mib))=bash $(q bench/agent_in_fresh_folder.sh) $(q "$work/apps") $(q "$build/bench/agent_once") $(q "$tarvolen") $(q "$agent_key") $(q "$feed_url")")
step "whole update: update_once, the curl tool and both writes in turns (warm-up round, then 11 rounds)"
python3 bench/children.py --capture 1 "$work/updates-warmup.json" "${updates[@]}"
python3 bench/children.py --capture 11 "$work/updates.json" "${updates[@]}"

load "after the whole update"

# A day with nothing new: a folder whose tarvolen is the offered release, its
# feed state (kept beside the agent, with nginx's ETag) written by a first
# run, then the agent's check against the curl tool sending the same
# If-None-Match to the same URL, whole processes in turns. Every answer must
# be a 304 (nginx's log).
step "agent: a check with nothing new (304) and curl's same conditional request in turns (warm-up round, then 31 rounds)"
cp "$build/bench/agent_once" "$agent_dir/current/tarvolen-update"
cp "$work/payload-$((150 * mib))" "$agent_dir/current/tarvolen"
"$agent_dir/current/tarvolen-update" "${agent[@]:1}" >&2
etag=$(sed -n 's/^etag //p' "$agent_dir/current/.tarvolen-update.update.feed")
[ -n "$etag" ] || { echo "bench/run.sh: the agent kept no ETag of the feed" >&2; exit 1; }
: > "$agent_dir/nginx/access.log"
checks=("agent=$(q "$agent_dir/current/tarvolen-update") $(q "$agent_key") $(q "$feed_url")"
  "curl=curl -sS --noproxy '*' -o /dev/null -H $(q "If-None-Match: $etag") -w '%{http_code}\n' $(q "$feed_url")")
python3 bench/children.py --capture 1 "$work/checks-warmup.json" "${checks[@]}"
python3 bench/children.py --capture 31 "$work/checks.json" "${checks[@]}"
cp "$agent_dir/nginx/access.log" "$work/agent-access.log"
kill "$(cat "$nginx_pid_file")"
for _ in $(seq 100); do [ -e "$nginx_pid_file" ] || break; sleep 0.1; done
nginx_pid_file=""

# On a link slower than the machine, the verified download should take the
# link's time: the hashing keeps up on the side.
step "paced link: download_once and the curl tool at 1 Gbit/s in turns (7 rounds)"
python3 bench/children.py --capture 7 "$work/paced.json" \
  "ours=$(q "$build/bench/download_once") $(q "${url[$paced]}") $((150 * mib))" \
  "curl=curl -sS --noproxy '*' -o /dev/null -w '%{time_total} %{size_download}\n' $(q "${url[$paced]}")"

step "memory: peak resident set of a process that downloads and verifies 150 MiB without a length"
python3 bench/children.py --capture 3 "$work/chunked.json" \
  "chunked=$(q "$build/bench/download_once") $(q "${url[$((150 * mib))/chunked]}") $((150 * mib))"

stop_server
load end

step "done"
python3 bench/report.py "$work"
