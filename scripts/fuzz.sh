#!/usr/bin/env bash
# Builds the fuzz targets with clang 19 (preset "fuzz") and runs each for a
# while:
#   scripts/fuzz.sh [seconds]   (default 30, for each target)
#   offer_fuzz            the update offer reader (seeds: fuzz/corpus)
#   release_version_fuzz  the version record reader (seeds: fuzz/release_corpus)
#   feed_fuzz             the update feed reader (seeds: fuzz/feed_corpus)
# Inputs a run finds go to a temporary directory, and a crashing input is kept
# as build/fuzz/crash-*. The build's and each fuzzer's output (statistics,
# recommended dictionary) go to build/fuzz/<target>.log; one summary line is
# printed per target, or the end of the log when something fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
# clang 19 and libFuzzer, and the libraries' headers, when missing.
bash scripts/install-deps.sh fuzz
mkdir -p build/fuzz
build_log=build/fuzz/build.log
: >"$build_log"
logged() { # log command...
  local log="$1"
  shift
  "$@" >>"$log" 2>&1 && return 0
  tail -n 60 "$log" >&2
  echo "fuzz.sh: failed: $* (whole output in $log)" >&2
  exit 1
}
logged "$build_log" cmake --preset fuzz
logged "$build_log" cmake --build --preset fuzz --target offer_fuzz release_version_fuzz feed_fuzz
# Stack traces of a crash need the symbolizer, which the sanitizers do not find by themselves here.
if [[ -z "${ASAN_SYMBOLIZER_PATH:-}" ]] && symbolizer="$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer)"; then
  export ASAN_SYMBOLIZER_PATH="$symbolizer"
fi
found="$(mktemp -d)"
trap 'rm -rf "$found"' EXIT
run() { # target corpus max_len
  local target="$1" corpus="$2" max_len="$3" log="build/fuzz/$1.log"
  : >"$log"
  mkdir -p "$found/$target"
  logged "$log" "build/fuzz/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -print_final_stats=1 -verbosity=0 -artifact_prefix=build/fuzz/ "$found/$target" "$corpus"
  # libFuzzer's final statistics ("stat::name: value" lines).
  fuzz_stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -n 1; }
  echo "fuzz: $target ran $(fuzz_stat number_of_executed_units) inputs in ${seconds} s without a failure" \
    "($(find "$corpus" -type f | wc -l) seeds, $(fuzz_stat new_units_added) new inputs; log: $log)"
}
run offer_fuzz fuzz/corpus 8192
run release_version_fuzz fuzz/release_corpus 4096
run feed_fuzz fuzz/feed_corpus 8192
