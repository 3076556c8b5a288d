#!/usr/bin/env bash
# Builds the offer fuzzer with clang 19 (preset "fuzz") and runs it for a while:
#   scripts/fuzz.sh [seconds]   (default 30)
# It starts from the seed offers in fuzz/corpus; inputs it finds go to a
# temporary directory, and a crashing input is kept as build/fuzz/crash-*.
# The build's and the fuzzer's output (statistics, recommended dictionary) go
# to build/fuzz/offer_fuzz.log; one summary line is printed, or the end of the
# log when something fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
# clang 19 and libFuzzer, and the libraries' headers, when missing.
bash scripts/install-deps.sh fuzz
mkdir -p build/fuzz
log=build/fuzz/offer_fuzz.log
: >"$log"
logged() {
  "$@" >>"$log" 2>&1 && return 0
  tail -n 60 "$log" >&2
  echo "fuzz.sh: failed: $* (whole output in $log)" >&2
  exit 1
}
logged cmake --preset fuzz
logged cmake --build --preset fuzz --target offer_fuzz
# Stack traces of a crash need the symbolizer, which the sanitizers do not find by themselves here.
if [[ -z "${ASAN_SYMBOLIZER_PATH:-}" ]] && symbolizer="$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer)"; then
  export ASAN_SYMBOLIZER_PATH="$symbolizer"
fi
found="$(mktemp -d)"
trap 'rm -rf "$found"' EXIT
logged build/fuzz/fuzz/offer_fuzz -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 -verbosity=0 \
  -artifact_prefix=build/fuzz/ "$found" fuzz/corpus
# libFuzzer's final statistics ("stat::name: value" lines).
fuzz_stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -n 1; }
echo "fuzz: offer_fuzz ran $(fuzz_stat number_of_executed_units) inputs in ${seconds} s without a failure" \
  "($(find fuzz/corpus -type f | wc -l) seeds, $(fuzz_stat new_units_added) new inputs; log: $log)"
