#!/usr/bin/env bash
# Installs the Debian 12 packages that one kind of work needs, and only what
# is missing:
#   scripts/install-deps.sh [PROFILE...]
#     build     building the program (scripts/demo.sh)
#     test      build, plus what the test suite adds (scripts/test.sh)
#     windows-build
#               the Windows cross-build without wine (scripts/windows.sh
#               --print-roots)
#     windows   windows-build and wine (scripts/windows.sh)
#     package   build, plus what the Debian package and its check need
#               (scripts/package-check.sh, cpack's .deb, lintian, man)
#     bench     build, plus what the benchmarks add (bench/run.sh): Google
#               Benchmark, Asio, curl, openssl, python3
#     fuzz      build, plus clang 19 with libFuzzer (scripts/fuzz.sh)
#     release-build
#               making a release (scripts/release.sh): build, the Windows
#               cross-build without wine, the packaging and signing tools
#     release   everything: test and windows, plus fuzzing, the benchmarks,
#               the Debian package, the release and their checks (.ci/run,
#               scripts/release.sh); the default
# The tools named in scripts/pinned-tools are installed at exactly the
# version named there: another version is replaced, and the script says so.
# Safe to run again: when every package is there at the right version it does
# nothing, and needs no root.
set -euo pipefail

# Building the program and its vendor tools.
build_packages=(
  cmake ninja-build g++
  libcli11-dev libfmt-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
)
# What the tests add: GoogleTest, Asio for the loopback server, the
# certificate store that the TLS case's refusal is checked against, strace,
# whose fault injection kills updates for the crash test, nginx (the real web
# server the download is tested against) with openssl for its throwaway CA,
# Unicode's data files, from which the table of invisible characters is
# checked, xmllint, which reads the skipped tests from ctest's JUnit report
# and parses the agent's Windows task, and systemd, whose systemd-analyze
# verifies the agent's user units (installed on most Debian systems anyway).
test_packages=(
  libgtest-dev libgmock-dev libasio-dev ca-certificates strace nginx openssl
  unicode-data libxml2-utils systemd
)
# The Windows cross-build: mingw-w64's posix-threads GCC, the tools that build
# Debian's source packages of libcrypto and libcurl, GoogleTest's sources and
# the header-only libraries; wine runs the tests.
windows_build_packages=(
  cmake ninja-build g++-mingw-w64-x86-64-posix dpkg-dev autoconf automake libtool make patch zip
  libcli11-dev libfmt-dev nlohmann-json3-dev libasio-dev googletest
)
wine_packages=(wine wine64)
# What a release adds to the two builds: the package and archive tools and
# the signing tools (scripts/release.sh).
release_build_packages=(
  git dpkg-dev file strip-nondeterminism xxd openssl osslsigncode
)
# The Debian package and its check (scripts/package-check.sh): cpack's .deb
# needs dpkg-shlibdeps (dpkg-dev) and file, the check runs lintian and man,
# and the package's times come from the last commit (git).
package_packages=(
  dpkg-dev file git lintian man-db
)
# What the benchmarks add (bench/run.sh): Google Benchmark, Asio for the
# payload server, the curl and openssl tools they are measured against,
# python3 for the runner and the table, and nginx, which serves the update
# agent's feed (a static file with an ETag, as a vendor's host does).
bench_packages=(
  libbenchmark-dev libasio-dev curl openssl python3 nginx
)
# Fuzzing: clang 19 (see fuzz/CMakeLists.txt), its libFuzzer and sanitizer
# runtimes, and llvm-symbolizer for readable crash stacks.
fuzz_packages=(
  clang-19 libclang-rt-19-dev llvm-19
)
# What the release's checks and the scripts' lint (shellcheck) add. Tools
# that a new release check needs belong here.
release_packages=(
  lintian man-db mmdebstrap disorderfs shellcheck
)

profiles=("$@")
[ "${#profiles[@]}" -gt 0 ] || profiles=(release)
packages=()
for profile in "${profiles[@]}"; do
  case "$profile" in
    build) packages+=("${build_packages[@]}") ;;
    test) packages+=("${build_packages[@]}" "${test_packages[@]}") ;;
    windows-build) packages+=("${windows_build_packages[@]}") ;;
    windows) packages+=("${windows_build_packages[@]}" "${wine_packages[@]}") ;;
    package) packages+=("${build_packages[@]}" "${package_packages[@]}") ;;
    bench) packages+=("${build_packages[@]}" "${bench_packages[@]}") ;;
    fuzz) packages+=("${build_packages[@]}" "${fuzz_packages[@]}") ;;
    release-build)
      packages+=("${build_packages[@]}" "${windows_build_packages[@]}" "${release_build_packages[@]}") ;;
    release)
      packages+=("${build_packages[@]}" "${test_packages[@]}" "${windows_build_packages[@]}" "${wine_packages[@]}"
        "${release_build_packages[@]}" "${package_packages[@]}" "${bench_packages[@]}" "${fuzz_packages[@]}"
        "${release_packages[@]}") ;;
    *)
      echo "install-deps.sh: unknown profile '$profile' (build, test, windows-build, windows, package, bench, fuzz, release-build or release)" >&2
      exit 2 ;;
  esac
done

# package=version for each pinned tool (scripts/pinned-tools).
declare -A pinned=()
while IFS='=' read -r name version; do
  pinned[$name]="$version"
done < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$(dirname "$0")/pinned-tools")

installed_version() { # prints nothing for a package that is not installed
  { dpkg-query -W -f='${Status} ${Version}' "$1" 2>/dev/null || true; } | sed -n 's/^install ok installed //p'
}
missing=() replaced=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  have="$(installed_version "$p")"
  if [ -n "${pinned[$p]:-}" ]; then
    if [ "$have" != "${pinned[$p]}" ]; then
      missing+=("$p=${pinned[$p]}")
      [ -z "$have" ] || replaced+=("$p $have with ${pinned[$p]}")
    fi
  elif [ -z "$have" ]; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh: to install: ${missing[*]}; run as root to install them (it calls apt-get)" >&2
  exit 1
fi
for r in "${replaced[@]}"; do
  echo "install-deps.sh: replacing $r, the version releases are made with (scripts/pinned-tools)" >&2
done
export DEBIAN_FRONTEND=noninteractive
# apt's output goes to standard error (callers print results on standard
# output) and is kept short; all of it is shown when apt fails.
apt_log="$(mktemp)"
trap 'rm -f "$apt_log"' EXIT
install_missing() {
  { apt-get -q update && apt-get install -y -q --no-install-recommends --allow-downgrades "${missing[@]}"; } \
    >"$apt_log" 2>&1
}
# shellcheck source=scripts/heartbeat.sh
. "$(dirname "$0")/heartbeat.sh"
if ! heartbeat "install-deps.sh: installing ${#missing[@]} packages" install_missing; then
  cat "$apt_log" >&2
  for p in "${missing[@]}"; do
    [[ $p != *=* ]] || apt-cache madison "${p%%=*}" 2>/dev/null | grep -qF " ${p#*=} " ||
      echo "install-deps.sh: the archive no longer serves ${p%%=*} ${p#*=} (scripts/pinned-tools names it)" >&2
  done
  exit 1
fi
echo "install-deps.sh: installed $(grep -c '^Setting up ' "$apt_log") packages (${missing[*]})" >&2
