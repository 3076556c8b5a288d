#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test, package
# and benchmark. Safe to run again: when every package is there it does
# nothing, and needs no root.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config git ca-certificates
  libcli11-dev libfmt-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev openssl curl
  libgtest-dev libgmock-dev libasio-dev libbenchmark-dev hyperfine
  clang-16 libclang-rt-16-dev llvm-16 python3
  dpkg-dev file strip-nondeterminism xxd osslsigncode
)
missing=()
for p in "${packages[@]}"; do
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
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
