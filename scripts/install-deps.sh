#!/usr/bin/env bash
# Installs the Debian 12 packages that one kind of work needs, and only what
# is missing:
#   scripts/install-deps.sh [PROFILE...]
#     build     building the program (scripts/demo.sh)
#     test      build, plus what the test suite adds (scripts/test.sh)
#     windows   the Windows cross-build and wine (scripts/windows.sh)
#     release-build
#               making a release (scripts/release.sh): build, the Windows
#               cross-build without wine, the packaging and signing tools
#     release   everything: test and windows, plus fuzzing, the benchmarks,
#               the Debian package, the release and their checks (.ci/run,
#               scripts/release.sh); the default
# Safe to run again: when every package is there it does nothing, and needs
# no root.
set -euo pipefail

# Building the program and its vendor tools.
build_packages=(
  cmake ninja-build g++
  libcli11-dev libfmt-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
)
# What the tests add: GoogleTest, Asio for the loopback server, and the
# certificate store that the TLS case's refusal is checked against.
test_packages=(
  libgtest-dev libgmock-dev libasio-dev ca-certificates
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
# What fuzzing (clang 19: see fuzz/CMakeLists.txt), the benchmarks, the Debian
# package, the release and their checks add. Tools that a new release or
# package check needs belong here.
release_packages=(
  clang-19 libclang-rt-19-dev llvm-19
  libbenchmark-dev curl openssl python3 lintian man-db
  mmdebstrap disorderfs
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
    release-build)
      packages+=("${build_packages[@]}" "${windows_build_packages[@]}" "${release_build_packages[@]}") ;;
    release)
      packages+=("${build_packages[@]}" "${test_packages[@]}" "${windows_build_packages[@]}" "${wine_packages[@]}"
        "${release_build_packages[@]}" "${release_packages[@]}") ;;
    *)
      echo "install-deps.sh: unknown profile '$profile' (build, test, windows, release-build or release)" >&2
      exit 2 ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh: missing packages: ${missing[*]}; run as root to install them (it calls apt-get)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# apt's output goes to standard error: callers print results on standard output.
apt-get update >&2
apt-get install -y --no-install-recommends "${missing[@]}" >&2
