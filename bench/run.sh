#!/usr/bin/env bash
# Builds the release preset, runs every benchmark beside its reference in the
# same run and prints one table of figures, ratios and goals on standard
# output (progress and tool output go to standard error).
#
#   bash bench/run.sh
#
# Needs the tools from scripts/install-deps.sh (hyperfine, openssl, curl,
# Google Benchmark, python3) and a C compiler with static glibc. Takes a few
# minutes on 2 cores, most of it the build.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

for tool in cmake ninja hyperfine openssl curl cc python3 readelf ldd; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench/run.sh: '$tool' not found (scripts/install-deps.sh installs the tools)" >&2
    exit 1
  fi
done

step() { printf '\n== [%ds] %s\n' "$SECONDS" "$*" >&2; }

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
cleanup() {
  stop_server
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

cat /proc/loadavg > "$work/loadavg-start.txt"

# ---- 1. Start-up and report ---------------------------------------------------
step "start-up: tarvolen against a static C program that prints the same bytes"
# The libraries tarvolen asks for by name. The loader floors print the same
# bytes but link those libraries, so its cost over the static floor is the
# dynamic loader's and the libraries' own start-up.
needed=()
while read -r lib; do
  case $lib in
    libc.so.*|ld-linux*) ;;
    *) needed+=("-l:$lib") ;;
  esac
done < <(readelf -d "$tarvolen" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

for cmd in portfolio demo; do
  "$tarvolen" "$cmd" > "$work/$cmd.out"
  python3 bench/make_floor.py "$work/$cmd.out" > "$work/floor-$cmd.c"
  cc -O2 -static -o "$work/floor-$cmd" "$work/floor-$cmd.c"
done
cc -O2 -o "$work/loader-all" "$work/floor-portfolio.c" -Wl,--no-as-needed "${needed[@]}"
for program in floor-portfolio:portfolio floor-demo:demo loader-all:portfolio; do
  if ! "$work/${program%%:*}" | cmp -s - "$work/${program##*:}.out"; then
    echo "bench/run.sh: ${program%%:*} does not print what 'tarvolen ${program##*:}' prints" >&2
    exit 1
  fi
done
# Four rounds of 50 runs, every command in each round, so that a burst of
# other work on the machine falls on all of them rather than on one.
for round in 1 2 3 4; do
  hyperfine -N --style basic --output null --warmup 5 --runs 50 --export-json "$work/startup-$round.json" \
    -n "tarvolen portfolio" "'$tarvolen' portfolio" \
    -n "floor portfolio" "'$work/floor-portfolio'" \
    -n "tarvolen demo" "'$tarvolen' demo" \
    -n "floor demo" "'$work/floor-demo'" \
    -n "loader floor" "'$work/loader-all'" >&2
done

# Where tarvolen's start-up goes: the dynamic loader's own account, the
# libraries it maps, and the page faults of one run against the floor's.
for _ in $(seq 21); do
  LD_DEBUG=statistics "$tarvolen" portfolio 2>> "$work/ld-statistics.txt" > /dev/null
done
ldd "$tarvolen" > "$work/ldd.txt"
python3 bench/faults.py 21 "$tarvolen" portfolio > "$work/faults-tarvolen.json"
python3 bench/faults.py 21 "$work/floor-portfolio" > "$work/faults-floor.json"
python3 bench/faults.py 21 "$work/loader-all" > "$work/faults-loader.json"

# ---- 2, 3. Digest and signature ---------------------------------------------
step "digest and signature: sha256_hex and verify_ed25519_signature against openssl speed"
# Five short rounds, ours and the reference taking turns, so that a change in
# the load on the machine falls on both; the table takes the best run of each.
for round in 1 2 3 4 5; do
  openssl speed -mr -seconds 1 -evp sha256 -bytes 16384 >> "$work/openssl-sha256.txt" 2>&1
  "$build/bench/update_bench" --benchmark_filter='^BM_sha256_hex' \
    --benchmark_out="$work/update_bench-sha256-$round.json" --benchmark_out_format=json >&2
  openssl speed -mr -seconds 1 ed25519 >> "$work/openssl-ed25519.txt" 2>&1
  "$build/bench/update_bench" --benchmark_filter='ed25519' \
    --benchmark_out="$work/update_bench-ed25519-$round.json" --benchmark_out_format=json >&2
done

# ---- 4, 6. Downloads ------------------------------------------------------------
step "download: payload server on 127.0.0.1"
mib=$((1024 * 1024))
sizes=($((10 * mib)) $((50 * mib)) $((150 * mib)))
: > "$work/servers.txt"
"$build/bench/bench_server" "${sizes[@]}" "$((150 * mib))/chunked" > "$work/servers.txt" &
server_pid=$!
for _ in $(seq 600); do
  [ "$(wc -l < "$work/servers.txt")" -ge 4 ] && break
  kill -0 "$server_pid" 2>/dev/null || { echo "bench/run.sh: bench_server failed" >&2; exit 1; }
  sleep 0.1
done
[ "$(wc -l < "$work/servers.txt")" -ge 4 ] || { echo "bench/run.sh: bench_server did not start" >&2; exit 1; }
declare -A url
servers=""
while read -r size port; do
  url[$size]="http://127.0.0.1:$port/tarvolen-update.bin"
  servers+="$size=${url[$size]} "
done < "$work/servers.txt"

# The curl tool fetches the same URLs before and after our runs, so that a
# change in load during them falls on both.
curl_runs() {
  for size in "${sizes[@]}"; do
    curl -sS --noproxy '*' -o /dev/null "${url[$size]}"  # warm-up
    for _ in 1 2 3 4; do
      curl -sS --noproxy '*' -o /dev/null -w '%{time_total} %{size_download}\n' "${url[$size]}" \
        >> "$work/curl-$size.txt"
    done
  done
}
# The digest half of the limit: openssl over the same 150 MiB, read from the
# page cache, timed beside the curl tool.
payload=$work/payload-150.bin
curl -sS --noproxy '*' -o "$payload" "${url[$((150 * mib))]}"
dgst_runs() {
  openssl dgst -sha256 "$payload" > /dev/null  # warm-up
  for _ in 1 2 3 4; do
    { TIMEFORMAT=%R; time openssl dgst -sha256 "$payload" > /dev/null; } 2>> "$work/dgst-150.txt"
  done
}
step "download: curl to /dev/null, openssl dgst"
curl_runs
dgst_runs

step "download: update_bench (transport, verification, download_and_verify)"
if ! TARVOLEN_BENCH_SERVERS="$servers" "$build/bench/update_bench" --benchmark_filter='-sha256_hex|ed25519' \
    --benchmark_out="$work/update_bench.json" --benchmark_out_format=json \
    > "$work/update_bench.log" 2>&1; then
  tail -n 30 "$work/update_bench.log" >&2
  exit 1
fi
grep -v '^\[OTA UPDATER\]' "$work/update_bench.log" >&2 || true

step "download: curl to /dev/null, openssl dgst again"
curl_runs
dgst_runs
rm -f "$payload"

# ---- 5. Memory ----------------------------------------------------------------
step "memory: peak resident set of a process that downloads and verifies 150 MiB"
"$build/bench/download_peak" "${url[$((150 * mib))]}" "$((150 * mib))" "$work/peak.json" > /dev/null
"$build/bench/download_peak" "${url[$((150 * mib))/chunked]}" "$((150 * mib))" "$work/peak-chunked.json" > /dev/null

stop_server
cat /proc/loadavg > "$work/loadavg-end.txt"

step "done"
python3 bench/report.py "$work"
