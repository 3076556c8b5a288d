#!/usr/bin/env bash
# Builds a release from the current commit, bit for bit the same on every
# machine, into dist/:
#   scripts/release.sh [--key FILE --url-base URL] [--verifying-key HEX]
#                      [--authenticode-cert FILE --authenticode-key FILE [--timestamp-url URL]]
#                      [--attach-signatures DIR [--attach-ca FILE]]
#
#   tarvolen_<version>_amd64.deb                  the Linux package
#   tarvolen-<version>-windows-x86_64.zip         the Windows archive
#   <program>-<version>-linux-x86_64              the executables an update
#   <program>-<version>-windows-x86_64.exe        downloads, as served, for
#                                                 each of the release's
#                                                 programs (programs, below)
#   tarvolen-update.service, tarvolen-update.timer
#                                                 the agent's systemd user
#                                                 units (docs/agent.md)
#   *.json                                        with --key: one signed offer
#                                                 per executable
#   feed.json                                     with --key: the signed feed
#                                                 (docs/feed.md) that names
#                                                 every offer
#   tarvolen-<version>.buildinfo                  what built it: the commit,
#                                                 its date and the versions of
#                                                 the toolchain and libraries
#   tarvolen-<version>-<program>.exe.p7s          with an Authenticode key: the
#                                                 detached signature (PKCS#7,
#                                                 PEM) of each Windows program
#   SHA256SUMS-<version>                          every other file in dist/
#                                                 but the feed
#
# The files of one release are named by its version, so the dist/ folders of
# several releases can be served side by side from one URL base; feed.json is
# the one file they share, and names the newest. It is not in SHA256SUMS: it
# is signed when it is published (its sequence is the time of signing and it
# expires in 30 days), so the vendor signs it again before it expires
# (tarvolen-sign-feed, docs/releasing.md) without a new release, and it
# cannot be part of what a rebuild reproduces.
#
# Authenticode: with a code-signing certificate and key, tarvolen.exe, the
# update agent and the vendor tools are signed (osslsigncode) after they are stripped and
# before anything is zipped, hashed or offered, so the ZIP, the served
# executable and its offer all hold the signed bytes. The signing time is
# SOURCE_DATE_EPOCH and RSA PKCS#1 v1.5 signatures are deterministic, so one
# key gives one result. Without the key, --attach-signatures DIR attaches the
# detached signatures published in DIR instead (and takes DIR's offers, after
# checking that each names the digest of the file rebuilt here): a verifier's
# rebuild then reproduces the published SHA256SUMS exactly. osslsigncode
# checks each attached signature and its chain, against the system's roots
# or --attach-ca FILE; a signature that does not attach, or
# whose chain does not verify, stops the release.
#
# The programs trust the key that the build setting update_verifying_key_hex
# names (the project's vendor key unless --verifying-key HEX gives another,
# as the release check does for its throwaway key). A --key whose public half
# is not that key is refused: its offers would be refused by every program of
# the release. Every offer is checked (its digest is the file's, and its
# signature verifies with the built-in key) before it reaches dist/.
#
# Tools whose version changes the bytes (scripts/pinned-tools) must be at the
# pinned version; the release refuses to build with another.
#
# It builds from a clean copy of the commit (never the work tree, which it
# refuses when it has uncommitted changes) and pins what would otherwise leak
# into the bytes: the time (SOURCE_DATE_EPOCH, the commit's), the paths, the
# umask, the locale and the archives' member order, times and owners.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"
# shellcheck source=scripts/heartbeat.sh
. scripts/heartbeat.sh

usage() {
  echo "usage: scripts/release.sh [--key FILE --url-base URL] [--verifying-key HEX]" >&2
  echo "                          [--authenticode-cert FILE --authenticode-key FILE [--timestamp-url URL]]" >&2
  echo "                          [--attach-signatures DIR [--attach-ca FILE]]" >&2
  exit 2
}
key="" url_base="" code_cert="" code_key="" timestamp_url="" attach_dir="" attach_ca="" verifying_key=""
while [ $# -gt 0 ]; do
  case "$1" in
    --key) [ $# -ge 2 ] || usage; key="$2"; shift 2 ;;
    --url-base) [ $# -ge 2 ] || usage; url_base="$2"; shift 2 ;;
    --authenticode-cert) [ $# -ge 2 ] || usage; code_cert="$2"; shift 2 ;;
    --authenticode-key) [ $# -ge 2 ] || usage; code_key="$2"; shift 2 ;;
    --timestamp-url) [ $# -ge 2 ] || usage; timestamp_url="$2"; shift 2 ;;
    --attach-signatures) [ $# -ge 2 ] || usage; attach_dir="$2"; shift 2 ;;
    --attach-ca) [ $# -ge 2 ] || usage; attach_ca="$2"; shift 2 ;;
    --verifying-key) [ $# -ge 2 ] || usage; verifying_key="$2"; shift 2 ;;
    *) usage ;;
  esac
done
if { [ -n "$key" ] && [ -z "$url_base" ]; } || { [ -z "$key" ] && [ -n "$url_base" ]; }; then
  echo "release.sh: --key and --url-base go together" >&2
  exit 2
fi
if { [ -n "$code_cert" ] && [ -z "$code_key" ]; } || { [ -z "$code_cert" ] && [ -n "$code_key" ]; }; then
  echo "release.sh: --authenticode-cert and --authenticode-key go together" >&2
  exit 2
fi
if [ -n "$timestamp_url" ] && [ -z "$code_key" ]; then
  echo "release.sh: --timestamp-url needs --authenticode-cert and --authenticode-key" >&2
  exit 2
fi
if [ -n "$attach_dir" ] && [ -n "$code_key" ]; then
  echo "release.sh: --attach-signatures is for a rebuild without the Authenticode key; give one or the other" >&2
  exit 2
fi
if [ -n "$attach_ca" ] && [ -z "$attach_dir" ]; then
  echo "release.sh: --attach-ca goes with --attach-signatures" >&2
  exit 2
fi
if [ -n "$verifying_key" ] && ! [[ $verifying_key =~ ^[0-9a-fA-F]{64}$ ]]; then
  echo "release.sh: --verifying-key takes 64 hex digits (a 32-byte Ed25519 public key)" >&2
  exit 2
fi
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
for file in key code_cert code_key attach_ca; do
  if [ -n "${!file}" ]; then
    printf -v "$file" '%s' "$(absolute "${!file}")"
    [ -r "${!file}" ] || { echo "release.sh: cannot read ${!file}" >&2; exit 1; }
  fi
done
if [ -n "$attach_dir" ]; then
  [ -d "$attach_dir" ] || { echo "release.sh: no directory $attach_dir" >&2; exit 1; }
  attach_dir="$(cd "$attach_dir" && pwd)"
fi

log() { printf 'release: %s\n' "$*" >&2; }
# Build jobs (the bytes must not depend on them; the release check varies it).
jobs="${TARVOLEN_RELEASE_JOBS:-2}"

bash scripts/install-deps.sh release-build
# The tools whose version is part of the recipe: "name version" lines.
pinned_tools="$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' -e 's/=/ /' scripts/pinned-tools)"
while read -r tool wanted; do
  have="$(dpkg-query -W -f='${Version}' "$tool" 2>/dev/null || true)"
  [ "$have" = "$wanted" ] || {
    echo "release.sh: $tool ${have:-(not installed)} is installed, but releases are made with $tool $wanted" \
      "(scripts/pinned-tools); scripts/install-deps.sh release-build installs it" >&2
    exit 1
  }
done <<<"$pinned_tools"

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


work="$(mktemp -d "${TMPDIR:-/tmp}/tarvolen-release.XXXXXX")"
trap 'rm -rf "$work"' EXIT
src="$work/src"
mkdir -p "$src"
git archive --format=tar "$commit" | tar -x -C "$src"

# Every path the compilers see is mapped to one fixed name, so debug
# information, assertions and __FILE__ do not carry this run's directory.
pinned_flags="-ffile-prefix-map=$work=/usr/src/tarvolen"
key_setting=()
[ -z "$verifying_key" ] || key_setting=(-Dupdate_verifying_key_hex="$verifying_key")

# ---- Linux: the executable, the vendor tools and the .deb.
quietly "release: Linux configure" \
  cmake -S "$src" -B "$work/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVOLEN_BUILD_TESTS=OFF "${key_setting[@]}" \
  -DCMAKE_C_FLAGS="$pinned_flags" -DCMAKE_CXX_FLAGS="$pinned_flags"
# The version and the built-in key, as the configured build holds them.
version="$(cat "$work/linux/tarvolen-version.txt")"
built_in_hex="$(cmake -N -L "$work/linux" | sed -n 's/^update_verifying_key_hex:STRING=//p')"
[[ -n $version && -n $built_in_hex ]] || { echo "release.sh: the configured build names no version or key" >&2; exit 1; }
if [ -n "$key" ]; then
  signing_key_hex="$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | xxd -p -c 64)"
  [ "${signing_key_hex,,}" = "${built_in_hex,,}" ] || {
    echo "release.sh: $key is not the key built into these programs (update_verifying_key_hex $built_in_hex);" \
      "they would refuse every offer signed with it" >&2
    exit 1
  }
fi
log "tarvolen $version from $commit (source date $(date -u -d "@$SOURCE_DATE_EPOCH" +%FT%TZ))"
log "Linux build"
quietly "release: Linux build" cmake --build "$work/linux" -j"$jobs"
(cd "$work/linux" && cpack -G DEB >"$work/linux-cpack.log" 2>&1) || { cat "$work/linux-cpack.log" >&2; exit 1; }

# ---- Windows: the same from the cross-build, with the windows preset's
# settings (toolchain, static libraries, flat install) minus its tests.
log "Windows build"
# The cross-build's dependency prefixes (cached) come from the Windows script.
roots="$(bash scripts/windows.sh --print-roots | tail -n 1)"
(cd "$src" && TARVOLEN_WINDOWS_ROOTS="$roots" quietly "release: Windows configure" \
  cmake --preset windows -B "$work/windows" -DTARVOLEN_BUILD_TESTS=OFF "${key_setting[@]}" \
  -DCMAKE_C_FLAGS="$pinned_flags" -DCMAKE_CXX_FLAGS="$pinned_flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,--no-insert-timestamp")
quietly "release: Windows build" cmake --build "$work/windows" -j"$jobs"

# Authenticode: cpack signs its staged copy of the programs after stripping
# them and before zipping them (cmake/authenticode.cmake runs
# scripts/authenticode.sh for each), so every later file holds the signed
# bytes. Both are the commit's own copies.
mkdir -p "$work/signatures"
authenticode=()
if [ -n "$code_key" ]; then
  authenticode=(--cert "$code_cert" --key "$code_key")
  [ -z "$timestamp_url" ] || authenticode+=(--timestamp-url "$timestamp_url")
  log "Authenticode: signing with $(basename "$code_cert")"
elif [ -n "$attach_dir" ]; then
  authenticode=(--attach "$attach_dir")
  [ -z "$attach_ca" ] || authenticode+=(--attach-ca "$attach_ca")
  log "Authenticode: attaching the signatures in $attach_dir"
fi
pre_build=()
if [ "${#authenticode[@]}" -gt 0 ]; then
  # The step as a CMake list: bash, the script and its arguments.
  step_command="bash;$src/scripts/authenticode.sh"
  for argument in --release-version "$version" --signatures "$work/signatures" "${authenticode[@]}"; do
    [[ $argument != *";"* ]] || { echo "release.sh: cannot hand '$argument' to cpack: it holds a ';'" >&2; exit 2; }
    step_command+=";$argument"
  done
  pre_build=(-D "CPACK_PRE_BUILD_SCRIPTS=$src/cmake/authenticode.cmake" -D "TARVOLEN_AUTHENTICODE_COMMAND=$step_command")
fi
(cd "$work/windows" && cpack -G ZIP "${pre_build[@]}" >"$work/windows-cpack.log" 2>&1) ||
  { cat "$work/windows-cpack.log" >&2; exit 1; }
if [ -n "$code_key" ] || [ -n "$attach_dir" ]; then
  # One signature for each program in the ZIP.
  zipped="$(cmake -E tar tf "$work/windows/tarvolen-$version-windows-x86_64.zip" | grep -c '\.exe$')"
  [ "$(find "$work/signatures" -name '*.p7s' | wc -l)" -eq "$zipped" ] ||
    { echo "release.sh: expected $zipped signed Windows programs" >&2; ls "$work/signatures" >&2; exit 1; }
fi

# ---- dist/
# The release's programs: each is served and offered for both systems, from
# the package (/usr/bin/<program>) and the ZIP (<program>.exe).
programs=(tarvolen tarvolen-update)
rm -rf dist
mkdir -p dist
cp "$work"/linux/*.deb dist/
cp "$work/windows/tarvolen-$version-windows-x86_64.zip" dist/
find "$work/signatures" -name '*.p7s' -exec cp -t dist/ {} +
# The executables an update serves are taken out of the packages (stripped
# there), so an updated installation holds the same bytes as a fresh one.
mkdir -p "$work/unpacked/deb" "$work/unpacked/zip"
dpkg-deb -x dist/*.deb "$work/unpacked/deb"
(cd "$work/unpacked/zip" && cmake -E tar xf "$repo/dist/tarvolen-$version-windows-x86_64.zip")
for program in "${programs[@]}"; do
  install -m 0755 "$work/unpacked/deb/usr/bin/$program" "dist/$program-$version-linux-x86_64"
  install -m 0755 "$work/unpacked/zip/tarvolen-$version-windows-x86_64/$program.exe" \
    "dist/$program-$version-windows-x86_64.exe"
done
# The agent's schedule for the Linux files (the ZIP holds the Windows task).
install -m 0644 "$src/packaging/systemd/tarvolen-update.service" "$src/packaging/systemd/tarvolen-update.timer" dist/
# zip stores each member's time; the .deb's members are clamped by dpkg-deb.
quietly "release: the ZIP's member times" strip-nondeterminism --timestamp "$SOURCE_DATE_EPOCH" dist/*.zip

# What a verifier must match to get the same bytes. Only packages whose files
# reach the artifacts (or that regenerate or rewrite them: autotools for
# curl's build, strip-nondeterminism's zip handling, cpack's libarchive) are
# listed, so that a test tool's update does not make two otherwise identical
# builds look different.
build_packages=(
  binutils gcc-12 g++-12 libc6-dev libstdc++-12-dev cmake ninja-build dpkg-dev
  libcli11-dev libfmt-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  binutils-mingw-w64-x86-64 gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
  mingw-w64-x86-64-dev autoconf automake libtool strip-nondeterminism libarchive-zip-perl libarchive13
  osslsigncode
)
{
  echo "Source: tarvolen $version"
  echo "Commit: $commit"
  echo "Source-Date-Epoch: $SOURCE_DATE_EPOCH"
  echo "Architecture: $(dpkg --print-architecture)"
  echo "Windows-Libraries: $(basename "${roots%%;*}")"
  # The source versions they were built from, in the form that
  # TARVOLEN_WIN_DEPS_VERSIONS takes (scripts/windows-deps.sh).
  read -r openssl_source curl_source <"${roots%%;*}/.complete"
  echo "Windows-Sources: openssl=$openssl_source curl=$curl_source"
  # Where the newest source could not be fetched: which was taken instead,
  # and why. A rebuild pinned to a release's sources repeats that release's
  # line (TARVOLEN_WIN_DEPS_FALLBACK), so that its buildinfo is the same.
  if [ -n "${TARVOLEN_WIN_DEPS_VERSIONS:-}" ]; then
    fallback="${TARVOLEN_WIN_DEPS_FALLBACK:-}"
  else
    fallback="$(cat "${roots%%;*}/.fallback" 2>/dev/null || true)"
  fi
  [ -z "$fallback" ] || echo "Windows-Sources-Fallback: $fallback"
  echo "Verifying-Key: ${built_in_hex,,}"
  echo "Pinned-Tools: $(awk '{ printf "%s%s=%s", sep, $1, $2; sep = " " }' <<<"$pinned_tools")"
  echo "Build-Packages:"
  dpkg-query -W -f=' ${Package} ${Version}\n' "${build_packages[@]}" | sort
} >"dist/tarvolen-$version.buildinfo"

# An offer reaches dist/ only when an updater of this release would take it:
# tarvolen-check-offer reads it with the updater's own reader, and checks
# that it names the digest of the file built here, that its signature over
# that text verifies with the key built into the programs, and that the file
# passes the release's rules.
check_offer() { # offer.json
  local offer="$1" name
  name="$(basename "$offer" .json)"
  [ -f "dist/$name" ] || { echo "release.sh: the offer $(basename "$offer") names no file in dist/" >&2; exit 1; }
  "$work/linux/tools/tarvolen-check-offer" --verifying-key "$built_in_hex" "$offer" "dist/$name" >/dev/null || {
    echo "release.sh: the offer $(basename "$offer") does not pass the updater's checks for dist/$name as built" \
      "here (key $built_in_hex)" >&2
    exit 1
  }
  cp "$offer" dist/
}
# The served executables, every program for both systems.
served=()
for program in "${programs[@]}"; do
  served+=("dist/$program-$version-linux-x86_64" "dist/$program-$version-windows-x86_64.exe")
done
mkdir -p "$work/offers"
if [ -n "$key" ]; then
  for program in "${programs[@]}"; do
    for file in "dist/$program-$version-linux-x86_64" "dist/$program-$version-windows-x86_64.exe"; do
      name="$(basename "$file")"
      "$work/linux/tools/tarvolen-sign-release" --key "$key" --release-version "$version" --program "$program" \
        --url "${url_base%/}/$name" "$file" >"$work/offers/$name.json"
      check_offer "$work/offers/$name.json"
    done
  done
  # The feed names every offer; it reaches dist/ only when the clients of
  # this release would take it, with each served file as its entry names it.
  "$work/linux/tools/tarvolen-sign-feed" --key "$key" "$work/offers"/*.json >"$work/feed.json"
  "$work/linux/tools/tarvolen-check-offer" --verifying-key "$built_in_hex" "$work/feed.json" "${served[@]}" \
    >/dev/null || {
    echo "release.sh: the feed does not pass the clients' checks for the files built here (key $built_in_hex)" >&2
    exit 1
  }
  cp "$work/feed.json" dist/feed.json
fi

if [ -z "$key" ] && [ -n "$attach_dir" ]; then
  for offer in "$attach_dir"/*.json; do
    [ -f "$offer" ] || continue
    # The feed is signed when it is published, not rebuilt (above).
    [ "$(basename "$offer")" != feed.json ] || continue
    check_offer "$offer"
  done
fi

sums="SHA256SUMS-$version"
(cd dist && find . -maxdepth 1 -type f ! -name feed.json -printf '%f\n' | sort | xargs sha256sum >"$work/$sums")
mv "$work/$sums" "dist/$sums"
log "dist/:"
(cd dist && ls -l) >&2
