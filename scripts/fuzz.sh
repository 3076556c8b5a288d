#!/usr/bin/env bash
# Builds the offer fuzzer with clang (preset "fuzz") and runs it for a while:
#   scripts/fuzz.sh [seconds]   (default 30)
# It starts from the seed offers in fuzz/corpus; inputs it finds go to a
# temporary directory, and a crashing input is kept as build/fuzz/crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
cmake --preset fuzz
cmake --build --preset fuzz --target offer_fuzz
# Stack traces of a crash need the symbolizer, which the sanitizers do not find by themselves here.
if [[ -z "${ASAN_SYMBOLIZER_PATH:-}" ]] && symbolizer="$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer)"; then
  export ASAN_SYMBOLIZER_PATH="$symbolizer"
fi
found="$(mktemp -d)"
trap 'rm -rf "$found"' EXIT
build/fuzz/fuzz/offer_fuzz -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 -verbosity=0 \
  -artifact_prefix=build/fuzz/ "$found" fuzz/corpus
