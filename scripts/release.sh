#!/usr/bin/env bash
# Builds a release from the current commit, bit for bit the same on every
# machine, into dist/:
#   scripts/release.sh [--key FILE --url-base URL]
#
#   tarvolen_<version>_amd64.deb                  the Linux package
#   tarvolen-<version>-windows-x86_64.zip         the Windows archive
#   tarvolen-<version>-linux-x86_64               the executables an update
#   tarvolen-<version>-windows-x86_64.exe         downloads, as served
#   *.json                                        with --key: one signed offer
#                                                 per executable
#   tarvolen-<version>.buildinfo                  what built it: the commit,
#                                                 its date and the versions of
#                                                 the toolchain and libraries
#   SHA256SUMS                                    every other file in dist/
#
# It builds from a clean copy of the commit (never the work tree, which it
# refuses when it has uncommitted changes) and pins what would otherwise leak
# into the bytes: the time (SOURCE_DATE_EPOCH, the commit's), the paths, the
# umask, the locale and the archives' member order, times and owners.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"

usage() {
  echo "usage: scripts/release.sh [--key FILE --url-base URL]" >&2
  exit 2
}
key="" url_base=""
while [ $# -gt 0 ]; do
  case "$1" in
    --key) [ $# -ge 2 ] || usage; key="$2"; shift 2 ;;
    --url-base) [ $# -ge 2 ] || usage; url_base="$2"; shift 2 ;;
    *) usage ;;
  esac
done
if { [ -n "$key" ] && [ -z "$url_base" ]; } || { [ -z "$key" ] && [ -n "$url_base" ]; }; then
  echo "release.sh: --key and --url-base go together" >&2
  exit 2
fi
if [ -n "$key" ]; then
  key="$(cd "$(dirname "$key")" && pwd)/$(basename "$key")"
  [ -r "$key" ] || { echo "release.sh: cannot read the key file $key" >&2; exit 1; }
fi

log() { printf 'release: %s\n' "$*" >&2; }

if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release.sh: the work tree has uncommitted changes; a release is built from a commit, so commit or stash them first:" >&2
  git status --short --untracked-files=no >&2
  exit 1
fi

export LC_ALL=C TZ=UTC
umask 022
commit="$(git rev-parse HEAD)"
SOURCE_DATE_EPOCH="$(git log -1 --format=%ct "$commit")"
export SOURCE_DATE_EPOCH
version="$(sed -n 's/^project(tarvolen VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
[ -n "$version" ] || { echo "release.sh: cannot read the version from CMakeLists.txt" >&2; exit 1; }
log "tarvolen $version from $commit (source date $(date -u -d "@$SOURCE_DATE_EPOCH" +%FT%TZ))"

bash scripts/install-deps.sh

work="$(mktemp -d "${TMPDIR:-/tmp}/tarvolen-release.XXXXXX")"
trap 'rm -rf "$work"' EXIT
src="$work/src"
mkdir -p "$src"
git archive --format=tar "$commit" | tar -x -C "$src"

# Every path the compilers see is mapped to one fixed name, so debug
# information, assertions and __FILE__ do not carry this run's directory.
pinned_flags="-ffile-prefix-map=$work=/usr/src/tarvolen-$version"

# ---- Linux: the executable, the vendor tools and the .deb.
log "Linux build"
cmake -S "$src" -B "$work/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVOLEN_BUILD_TESTS=OFF \
  -DCMAKE_C_FLAGS="$pinned_flags" -DCMAKE_CXX_FLAGS="$pinned_flags" >/dev/null
cmake --build "$work/linux" -j2 >/dev/null
(cd "$work/linux" && cpack -G DEB >"$work/linux-cpack.log" 2>&1) || { cat "$work/linux-cpack.log" >&2; exit 1; }

# ---- Windows: the same from the cross-build.
log "Windows build"
# The cross-build's dependency prefixes (cached) come from the Windows script.
roots="$(bash scripts/windows.sh --print-roots | tail -n 1)"
cmake -S "$src" -B "$work/windows" -G Ninja --toolchain "$src/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTARVOLEN_BUILD_TESTS=OFF -DTARVOLEN_STATIC_DEPENDENCIES=ON \
  -DTARVOLEN_WINDOWS_ROOTS="$roots" -DCMAKE_INSTALL_BINDIR=. \
  -DCMAKE_C_FLAGS="$pinned_flags" -DCMAKE_CXX_FLAGS="$pinned_flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,--no-insert-timestamp" >/dev/null
cmake --build "$work/windows" -j2 >/dev/null
(cd "$work/windows" && cpack -G ZIP >"$work/windows-cpack.log" 2>&1) || { cat "$work/windows-cpack.log" >&2; exit 1; }

# ---- dist/
rm -rf dist
mkdir -p dist
cp "$work"/linux/*.deb dist/
cp "$work/windows/tarvolen-$version-windows-x86_64.zip" dist/
# The executables an update serves are taken out of the packages (stripped
# there), so an updated installation holds the same bytes as a fresh one.
mkdir -p "$work/unpacked/deb" "$work/unpacked/zip"
dpkg-deb -x dist/*.deb "$work/unpacked/deb"
(cd "$work/unpacked/zip" && cmake -E tar xf "$repo/dist/tarvolen-$version-windows-x86_64.zip")
install -m 0755 "$work/unpacked/deb/usr/bin/tarvolen" "dist/tarvolen-$version-linux-x86_64"
install -m 0755 "$work/unpacked/zip/tarvolen-$version-windows-x86_64/tarvolen.exe" \
  "dist/tarvolen-$version-windows-x86_64.exe"
# zip stores each member's time; the .deb's members are clamped by dpkg-deb.
strip-nondeterminism --timestamp "$SOURCE_DATE_EPOCH" dist/*.zip >/dev/null

# What a verifier must match to get the same bytes. Only packages whose files
# reach the artifacts are listed, so that a test tool's update does not make
# two otherwise identical builds look different.
build_packages=(
  binutils gcc-12 g++-12 libc6-dev libstdc++-12-dev cmake ninja-build dpkg-dev
  libcli11-dev libfmt-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  binutils-mingw-w64-x86-64 gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
  mingw-w64-x86-64-dev strip-nondeterminism
)
{
  echo "Source: tarvolen $version"
  echo "Commit: $commit"
  echo "Source-Date-Epoch: $SOURCE_DATE_EPOCH"
  echo "Architecture: $(dpkg --print-architecture)"
  echo "Windows-Libraries: $(basename "${roots%%;*}")"
  echo "Build-Packages:"
  dpkg-query -W -f=' ${Package} ${Version}\n' "${build_packages[@]}" | sort
} >"dist/tarvolen-$version.buildinfo"

if [ -n "$key" ]; then
  signing_key_hex="$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | xxd -p -c 64)"
  built_in_hex="$(sed -n 's/^ *"\([0-9a-fA-F]\{64\}\)"$/\1/p' "$src/CMakeLists.txt" | head -n 1)"
  if [ "${signing_key_hex,,}" != "${built_in_hex,,}" ]; then
    log "warning: the signing key is not the one built into these programs (update_verifying_key_hex);"
    log "         programs of this release will refuse updates signed with it"
  fi
  for file in "dist/tarvolen-$version-linux-x86_64" "dist/tarvolen-$version-windows-x86_64.exe"; do
    name="$(basename "$file")"
    "$work/linux/tools/tarvolen-sign-release" --key "$key" --version "$version" \
      --url "${url_base%/}/$name" "$file" >"dist/$name.json"
  done
fi

(cd dist && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | sort | xargs sha256sum >SHA256SUMS)
log "dist/:"
(cd dist && ls -l) >&2
