#!/usr/bin/env bash
# Builds and tests the Windows x86-64 program on Debian 12: a mingw-w64
# cross-build of tarvolen.exe, the vendor tools and the test suites, the
# tests run under wine (with the check of the programs' imports), and the
# release ZIP packed.
#   scripts/windows.sh
#   scripts/windows.sh --print-roots         the dependency prefixes, for other builds
#   scripts/windows.sh --wine PROGRAM [ARG]  runs PROGRAM under the wine prefix
# The first run installs the cross compiler and wine (scripts/install-deps.sh
# windows), cross-builds libcrypto and libcurl from Debian's source packages
# and boots a wine prefix; all of that is cached outside the clone
# (TARVOLEN_WINDOWS_CACHE, default /var/cache/tarvolen/windows, and
# scripts/windows-deps.sh's own cache), so later runs take minutes.
# TARVOLEN_TEST_OTHER_SYSTEM_BUILD names a Linux build whose program a test
# offers to the Windows updater (CI sets it; unset, that test is skipped).
# --print-roots prepares only the prefixes a release builds with (no
# GoogleTest), --wine only the wine prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/heartbeat.sh
. scripts/heartbeat.sh

usage() {
  echo "usage: scripts/windows.sh [--print-roots | --wine PROGRAM [ARG...]]" >&2
  exit 2
}
mode=build
if [ $# -gt 0 ]; then
  case "$1" in
    --print-roots) [ $# -eq 1 ] || usage; mode=roots ;;
    --wine) [ $# -ge 2 ] || usage; mode=wine; shift ;;
    *) usage ;;
  esac
fi

cache_root="${TARVOLEN_WINDOWS_CACHE:-/var/cache/tarvolen/windows}"
host=x86_64-w64-mingw32
export LC_ALL=C

log() { printf 'windows: %s\n' "$*" >&2; }
elapsed() { printf '%ds' "$((SECONDS - $1))"; }
started=$SECONDS

# The prefixes need only the cross-build; the tests and --wine need wine too.
if [ "$mode" = roots ]; then
  bash scripts/install-deps.sh windows-build
else
  bash scripts/install-deps.sh windows
fi

# One run at a time prepares the cache (the release scripts call this one
# while CI may run it too). The lock is let go before anything runs under
# wine, whose server would otherwise inherit it and outlive this script.
mkdir -p "$cache_root"
exec 9>"$cache_root/.lock"
flock 9
unlock_cache() { exec 9>&-; }

# ---- wine, for the tests (and for test discovery during the build).
export WINEPREFIX="$cache_root/wine" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer prompts: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
ensure_wine_prefix() {
  [ ! -f "$WINEPREFIX/system.reg" ] || return 0
  local step=$SECONDS
  log "creating the wine prefix"
  mkdir -p "$WINEPREFIX"
  quietly "windows: wineboot" wineboot --init
  wineserver --wait
  log "wine prefix: $(elapsed "$step")"
}

# Runs one Windows program under this wine prefix (the release check's smoke run).
if [ "$mode" = wine ]; then
  ensure_wine_prefix
  unlock_cache
  exec wine "$@"
fi

# ---- libcrypto and libcurl (Schannel), static, from Debian's sources.
step=$SECONDS
deps_prefix="$(bash scripts/windows-deps.sh)"
log "libcrypto and libcurl: $deps_prefix ($(elapsed "$step"))"

version_of() { dpkg-query -W -f='${Version}' "$1"; }
short_hash() { sha256sum | cut -c1-12; }
compiler_version="$($host-g++-posix -dumpfullversion)-$(version_of g++-mingw-w64-x86-64-posix)"

# ---- The header-only libraries: headers and CMake package files copied
# into a prefix of their own. -I/usr/include is no option: it brings glibc's
# headers into a Windows build.
headers_key="$(printf '%s\n' 2 "$(version_of libfmt-dev)" "$(version_of libcli11-dev)" \
  "$(version_of nlohmann-json3-dev)" "$(version_of libasio-dev)" "$(version_of mingw-w64-x86-64-dev)" | short_hash)"
headers_prefix="$cache_root/headers-$headers_key"
if [ ! -f "$headers_prefix/.complete" ]; then
  log "copying the header-only libraries"
  rm -rf "$headers_prefix"
  mkdir -p "$headers_prefix/include" "$headers_prefix/share/cmake" "$headers_prefix/fmt/lib/cmake" \
    "$headers_prefix/share/licenses"
  cp -a /usr/include/fmt /usr/include/CLI /usr/include/nlohmann /usr/include/asio /usr/include/asio.hpp \
    "$headers_prefix/include/"
  cp -a /usr/share/cmake/CLI11 /usr/share/cmake/nlohmann_json "$headers_prefix/share/cmake/"
  # fmt's package files find the headers four directories above their own
  # (Debian's lib/<triplet>/cmake/fmt): <prefix>/fmt/lib/cmake/fmt is such a
  # place, and one that find_package searches. Its targets for the compiled
  # libfmt name a Linux library and are left out: only the headers are used
  # (platform/fmt_library.cpp compiles its library part).
  mkdir -p "$headers_prefix/fmt/lib/cmake/fmt"
  cp /usr/lib/x86_64-linux-gnu/cmake/fmt/fmt-config.cmake /usr/lib/x86_64-linux-gnu/cmake/fmt/fmt-config-version.cmake \
    /usr/lib/x86_64-linux-gnu/cmake/fmt/fmt-targets.cmake "$headers_prefix/fmt/lib/cmake/fmt/"
  # Compiled into the programs, so their notices travel with them (the
  # release ZIP's licenses folder); mingw-w64's for its static winpthreads.
  for p in libcli11-dev libfmt-dev nlohmann-json3-dev mingw-w64-x86-64-dev; do
    cp "/usr/share/doc/$p/copyright" "$headers_prefix/share/licenses/$p-copyright.txt"
  done
  touch "$headers_prefix/.complete"
fi

# The release builds with the same prefixes but its own settings, and no
# tests: it needs no GoogleTest.
if [ "$mode" = roots ]; then
  printf '%s\n' "$deps_prefix;$headers_prefix"
  exit 0
fi

# ---- GoogleTest, built for Windows from Debian's sources in /usr/src.
gtest_key="$(printf '%s\n' 1 "$(version_of googletest)" "$compiler_version" | short_hash)"
gtest_prefix="$cache_root/googletest-$gtest_key"
if [ ! -f "$gtest_prefix/.complete" ]; then
  step=$SECONDS
  log "building GoogleTest"
  rm -rf "$gtest_prefix" "$gtest_prefix.build"
  quietly "windows: configuring GoogleTest" cmake -S /usr/src/googletest -B "$gtest_prefix.build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$gtest_prefix"
  quietly "windows: building GoogleTest" cmake --build "$gtest_prefix.build" -j2
  quietly "windows: installing GoogleTest" cmake --install "$gtest_prefix.build"
  rm -rf "$gtest_prefix.build"
  touch "$gtest_prefix/.complete"
  log "GoogleTest: $(elapsed "$step")"
fi

export TARVOLEN_WINDOWS_ROOTS="$deps_prefix;$headers_prefix;$gtest_prefix"
ensure_wine_prefix
unlock_cache

# ---- Configure and build. The tests check the programs' imports
# (scripts/windows-imports.sh, ctest label imports).
build=build/windows
step=$SECONDS
# New prefixes (new source versions, a changed recipe): the libraries found
# in the old ones stay in CMake's cache unless it starts afresh.
fresh=()
if [ -f "$build/CMakeCache.txt" ] &&
  ! grep -qxF "TARVOLEN_WINDOWS_ROOTS:STRING=$TARVOLEN_WINDOWS_ROOTS" "$build/CMakeCache.txt"; then
  fresh=(--fresh)
fi
# The Linux build for the test that refuses its program, when named (CI).
other_system=()
if [ -n "${TARVOLEN_TEST_OTHER_SYSTEM_BUILD:-}" ]; then
  other_system=(-DTARVOLEN_TEST_OTHER_SYSTEM_BUILD="$TARVOLEN_TEST_OTHER_SYSTEM_BUILD")
fi
quietly "windows: configure" cmake --preset windows "${fresh[@]}" -DTARVOLEN_WINDOWS_ROOTS="$TARVOLEN_WINDOWS_ROOTS" \
  "${other_system[@]}"
cmake --build --preset windows
log "build: $(elapsed "$step")"

log "tarvolen.exe: $(stat -c %s "$build/apps/tarvolen/tarvolen.exe") bytes"

# ---- Tests under wine, then the release archive.
step=$SECONDS
# One wine server for the whole run, up until 30 s after the last test:
# otherwise every gap between tests shuts one down and the next test starts
# another, so a test may start while a server is going away. (A test once
# failed here in 0.02 s without printing a line; the preset's WINEDEBUG now
# keeps wine's own module-loading errors in the log, should it recur.)
# When another run's server is up (the prefix is shared), this call fails
# (status 2) and that server serves this run's tests too; a server that
# cannot start at all fails the first test instead.
wineserver -p30 2>/dev/null || true
if ! ctest --preset windows --output-on-failure; then
  # A failed test whose program printed nothing at all never reached its
  # main(): wine did not start it. That happened again in CI (0.02 s, no
  # line, nothing from wine's module loader) and not in 60 runs by hand, so
  # such a test did not run and runs once more, by number. A test that
  # printed anything and failed is a failure, and so is a failure whose log
  # cannot be read.
  temp=$build/Testing/Temporary
  silent() {
    awk -v want="$1" '
      index($0, " Testing: ") && substr($0, index($0, " Testing: ") + 10) == want { found = 1; next }
      found && $0 == "Output:" { getline; getline; print ($0 == "<end of output>" ? "yes" : "no"); exit }
    ' "$temp/LastTest.log"
  }
  again=()
  while IFS=: read -r number name; do
    if [ "$(silent "$name")" != yes ]; then
      log "tests: $name failed"
      exit 1
    fi
    again+=("$number")
  done < <(cat "$temp/LastTestsFailed.log" 2>/dev/null)
  [ ${#again[@]} -gt 0 ] || { log "tests: failed, and no failed test is on record"; exit 1; }
  for number in "${again[@]}"; do
    log "tests: test $number printed nothing (wine did not start it); running it once more"
    ctest --preset windows -I "$number,$number" --output-on-failure
  done
fi
log "tests: $(elapsed "$step")"
(cd "$build" && quietly "windows: the release archive" cpack -G ZIP)
log "archive: $(ls "$build"/tarvolen-*-windows-x86_64.zip)"
log "done in $(elapsed "$started")"
