#!/usr/bin/env bash
# Proves that a release is reproducible: runs scripts/release.sh twice, from
# two clones of the current commit at different paths, with different umasks,
# time zones, locales and user names, signs both with one throwaway Ed25519
# key and one throwaway Authenticode certificate (from a throwaway CA), and
# fails if their SHA256SUMS differ (showing the first differing file). Then
# checks each Windows program's Authenticode signature against that CA, and
# each offer: the updater's reader reads it, its sha256 is that of the file
# it names, and OpenSSL verifies its signature over that exact text.
# The second release is made the way a verifier makes one: without either
# key, attaching the first one's published detached signatures and taking its
# offers. So equal SHA256SUMS prove both that the build reproduces and that
# the published signatures reproduce the signed bytes; the second machine
# never holds a private key.
#
#   scripts/release-check.sh [--second-machine [--windows-libraries-from-source]]
#
# --second-machine builds the second release inside a fresh minimal Debian 12
# root (mmdebstrap --variant=minbase bookworm, from this machine's package
# sources) that installs only what the project's scripts install, with three
# build jobs instead of two, another host name (unshare --uts) and, where
# FUSE works, shuffled directory listings (disorderfs). The root takes this
# machine's Windows libraries (libcrypto and libcurl, the prefix the first
# release links), as a builder takes them from its cache: building them a
# second time was the longest step of the check. With
# --windows-libraries-from-source the root builds them from source instead
# (the source versions the first release names, so that an archive update
# between the two cannot tell them apart), which shows that their build
# reproduces too.
# Package versions that differ from this machine's are named. The root's
# package installs may take files from this machine's package cache (apt
# checks each against the root's own lists, so only identical files are
# used). CI runs it (.ci/run). Each stage's time is printed.
# Steps that do not need each other run side by side, as jobs with a line
# each minute: the second machine's root, packages and Windows libraries
# while the first release builds.
# The programs of these releases trust the throwaway key (release.sh
# --verifying-key), as a vendor's trust the vendor's.
# Needs the default build (scripts/test.sh) for the key tool and the reader.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"
# shellcheck source=scripts/heartbeat.sh
. scripts/heartbeat.sh
fail() {
  echo "release-check: $*" >&2
  exit 1
}
usage() {
  echo "usage: scripts/release-check.sh [--second-machine [--windows-libraries-from-source]]" >&2
  exit 2
}
second_machine=0 libraries_from_source=0
while [ $# -gt 0 ]; do
  case "$1" in
    --second-machine) second_machine=1 ;;
    --windows-libraries-from-source) libraries_from_source=1 ;;
    *) usage ;;
  esac
  shift
done
[ "$libraries_from_source" -eq 0 ] || [ "$second_machine" -eq 1 ] || usage
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release-check: checking commit $(git rev-parse --short HEAD); uncommitted changes are not part of it" >&2
fi
tools=build/default/tools
reader=build/default/tests/offer_reader
quietly "release-check: configuring the default build" cmake --preset default
quietly "release-check: building the key tool and the offer reader" \
  cmake --build --preset default --target tarvolen-keygen tarvolen-check-offer offer_reader
scratch="$(mktemp -d)"
shuffled=""
side_jobs=()
cleanup() {
  # A step beside a failed one is stopped whole (its process group).
  local job
  for job in "${side_jobs[@]}"; do kill -- "-$job" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "$shuffled" ]; then fusermount3 -u "$shuffled" 2>/dev/null || fusermount -u "$shuffled" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# Runs LABEL's COMMAND beside what follows, with its heartbeat, as a job of
# its own process group; its id is left in side_job.
side_job() { # label command...
  set -m
  heartbeat "$@" </dev/null &
  side_job=$!
  set +m
  side_jobs+=("$side_job")
}

"$tools/tarvolen-keygen" "$scratch/key.pem" >"$scratch/public.hex"
url_base=https://downloads.example.com/releases

# A throwaway code-signing CA and a certificate it issues, for Authenticode.
pki="$scratch/pki"
mkdir -p "$pki"
quietly "release-check: the throwaway CA" \
  openssl req -x509 -newkey rsa:3072 -nodes -keyout "$pki/ca.key" -out "$pki/ca.pem" -days 30 \
  -subj "/CN=Tarvolen throwaway code-signing CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"
quietly "release-check: the throwaway code-signing key" \
  openssl req -newkey rsa:3072 -nodes -keyout "$pki/code.key" -out "$pki/code.csr" \
  -subj "/O=Tarvolen/CN=Tarvolen throwaway code signing"
printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=codeSigning" >"$pki/code.ext"
quietly "release-check: the throwaway code-signing certificate" \
  openssl x509 -req -in "$pki/code.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -set_serial 1 -days 30 \
  -extfile "$pki/code.ext" -out "$pki/code.pem"
public_hex="$(tr -d '[:space:]' <"$scratch/public.hex")"
signing=(--key "$scratch/key.pem" --url-base "$url_base" --verifying-key "$public_hex"
  --authenticode-cert "$pki/code.pem" --authenticode-key "$pki/code.key")

# The second machine: a fresh minimal Debian 12 root. in_root SCRIPT
# [NAME=VALUE...] runs SCRIPT there, in the root's clone, as root, with only
# the environment given, another host name and mounts of its own.
root="$scratch/root"
in_root() { # script name=value...
  local script="$1"
  shift
  # shellcheck disable=SC2016 # the inner bash expands them
  unshare --uts --mount --fork -- bash -euc '
    root="$1" script="$2"
    shift 2
    hostname second-machine
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    [ ! -d /var/cache/apt/archives ] || mount --bind /var/cache/apt/archives "$root/var/cache/apt/archives"
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@" \
      bash -euc "cd /build/tarvolen && $script"
  ' in-root "$root" "$script" "$@"
}

# Makes the root and installs there what its release needs: the packages
# the project's scripts install, and the Windows libraries at the versions
# this machine's release builds with (the first release's buildinfo names
# them): this machine's, or built from source. Its long output goes to
# root-prepare.log.
prepare_minimal_root() { # windows-sources windows-prefix
  local step=$SECONDS p sources=()
  # This machine's package sources, so the root comes from the same archive.
  for p in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do [ -f "$p" ] && sources+=("$p"); done
  [ -s /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list && sources+=(/etc/apt/sources.list)
  mmdebstrap --quiet --variant=minbase bookworm "$root" "${sources[@]}"
  echo "release-check: minimal Debian 12 root made in $((SECONDS - step))s"
  mkdir -p "$root/build/keys" "$root/build/tmp"
  git clone -q "$repo" "$root/build/tarvolen"
  # Only the CA: the second release attaches published signatures.
  cp "$pki/ca.pem" "$root/build/keys/"
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  local libraries="Windows libraries (from source)"
  if [ "$libraries_from_source" -eq 0 ]; then
    # Where the root's scripts/windows-deps.sh looks for them (its default
    # cache), under the same name: the recipe and versions they were built
    # with.
    mkdir -p "$root/var/cache/tarvolen/win-deps"
    cp -a "$2" "$root/var/cache/tarvolen/win-deps/"
    libraries="this machine's Windows libraries"
  fi
  step=$SECONDS
  in_root "bash scripts/install-deps.sh release-build && bash scripts/windows.sh --print-roots" \
    LC_ALL=C.UTF-8 TARVOLEN_WIN_DEPS_VERSIONS="$1" >"$scratch/root-prepare.log" 2>&1 || {
    tail -n 60 "$scratch/root-prepare.log" >&2
    fail "preparing the minimal root failed (the end of its output above)"
  }
  grep -E '^(windows|windows-deps|install-deps.sh): ' "$scratch/root-prepare.log" || true
  echo "release-check: minimal root's packages and $libraries $((SECONDS - step))s"
}

# Directory order: the release builds under TMPDIR, so that is what
# disorderfs shows shuffled. Sets root_tmpdir (and shuffled, for the clean-up).
shuffle_root_tmpdir() {
  root_tmpdir=/build/tmp
  if ! command -v disorderfs >/dev/null; then
    echo "release-check: directory order not varied: disorderfs is not installed (scripts/install-deps.sh release)"
  elif [ ! -c /dev/fuse ]; then
    echo "release-check: directory order not varied: this machine has no FUSE device (/dev/fuse)"
  else
    mkdir -p "$root/build/shuffled"
    # A file, not a capture: disorderfs stays running as the mount's server.
    if disorderfs --shuffle-dirents=yes --multi-user=yes "$root/build/tmp" "$root/build/shuffled" \
      >"$scratch/disorderfs.log" 2>&1; then
      shuffled="$root/build/shuffled" root_tmpdir=/build/shuffled
      echo "release-check: directory listings shuffled by disorderfs"
    else
      echo "release-check: directory order not varied: disorderfs cannot mount here (FUSE refused):"
      sed 's/^/  /' "$scratch/disorderfs.log"
    fi
  fi
}

# The second release in the prepared root, with three build jobs, attaching
# the first release's signatures and offers (copied to /build/published);
# fills $root/build/tarvolen/dist.
release_in_minimal_root() { # windows-sources fallback
  local step=$SECONDS
  mkdir -p "$root/build/published"
  cp "$a"/*.p7s "$a"/*.json "$root/build/published/"
  in_root "bash scripts/release.sh --verifying-key $public_hex --attach-signatures /build/published \
      --attach-ca /build/keys/ca.pem" \
    TMPDIR="$root_tmpdir" TARVOLEN_RELEASE_JOBS=3 LC_ALL=C.UTF-8 TARVOLEN_WIN_DEPS_VERSIONS="$1" \
    TARVOLEN_WIN_DEPS_FALLBACK="$2" >"$scratch/root.log" 2>&1 || {
    tail -n 60 "$scratch/root.log" >&2
    fail "the release in the minimal root failed (the end of its output above)"
  }
  # Its own summary lines are enough.
  grep -E '^(release|windows|windows-deps|install-deps.sh): ' "$scratch/root.log" || true
  echo "release-check: release in the minimal root (three jobs) $((SECONDS - step))s"
}

# The second release on this machine, from a clone at another depth, with
# another umask, time zone, locale and user, one build job instead of two,
# and another host name, attaching the first release's signatures and offers.
# (The first release's Windows libraries are reused.)
release_here_again() {
  local clone="$scratch/second/clone/at/another/depth" step=$SECONDS
  git clone -q "$repo" "$clone"
  local other_host=(unshare --uts --fork -- bash -c 'hostname another-builder && exec "$@"' other-host)
  if ! unshare --uts true 2>/dev/null; then
    echo "release-check: host name not varied: unshare --uts is refused here (it needs root)"
    other_host=()
  fi
  (cd "$clone" && umask 077 && TZ=Asia/Kolkata LC_ALL=C.UTF-8 USER=somebody-else \
    LOGNAME=somebody-else TARVOLEN_RELEASE_JOBS=1 "${other_host[@]}" bash scripts/release.sh \
    --verifying-key "$public_hex" --attach-signatures "$a" --attach-ca "$pki/ca.pem") \
    >"$scratch/second.log" 2>&1 || {
    tail -n 60 "$scratch/second.log" >&2
    fail "the second release failed (the end of its output above)"
  }
  grep -E '^release: ' "$scratch/second.log" || true
  echo "release-check: second release (one job) $((SECONDS - step))s"
}

# The Windows library sources this machine's release builds with (as its
# buildinfo will name them), for the second machine to build the same.
windows_sources=""
if [ "$second_machine" -eq 1 ]; then
  [ "$(id -u)" -eq 0 ] || fail "the second machine needs root (chroot, mounts, unshare)"
  command -v mmdebstrap >/dev/null || fail "the second machine needs mmdebstrap (scripts/install-deps.sh release)"
  roots="$(bash scripts/windows.sh --print-roots | tail -n 1)"
  read -r openssl_source curl_source <"${roots%%;*}/.complete"
  windows_sources="openssl=$openssl_source curl=$curl_source"
  side_job "release-check: second machine (root, packages, Windows libraries)" prepare_minimal_root \
    "$windows_sources" "${roots%%;*}"
  prepare_job=$side_job
fi

git clone -q "$repo" "$scratch/one"
started=$SECONDS
(cd "$scratch/one" && umask 022 && TZ=UTC LC_ALL=C USER=builder LOGNAME=builder \
  bash scripts/release.sh "${signing[@]}")
echo "release-check: first release $((SECONDS - started))s"
a="$scratch/one/dist"
if [ "$second_machine" -eq 1 ]; then
  [ "$(sed -n 's/^Windows-Sources: //p' "$a"/*.buildinfo)" = "$windows_sources" ] ||
    fail "the first release names other Windows library sources than $windows_sources"
  fallback="$(sed -n 's/^Windows-Sources-Fallback: //p' "$a"/*.buildinfo)"
  step=$SECONDS
  wait "$prepare_job" || fail "the second machine could not be prepared (above)"
  echo "release-check: waited $((SECONDS - step))s for the second machine"
  shuffle_root_tmpdir
  side_job "release-check: second release, in the minimal root" release_in_minimal_root "$windows_sources" "$fallback"
  b="$root/build/tarvolen/dist"
else
  side_job "release-check: second release" release_here_again
  b="$scratch/second/clone/at/another/depth/dist"
fi
second_job=$side_job
step=$SECONDS
wait "$second_job" || fail "the second release failed (above)"
echo "release-check: waited $((SECONDS - step))s for the second release"
# The buildinfo files: what they say of the source must be equal; a package
# installed at another version is named. A machine set up earlier can hold
# versions the archive no longer serves, so a fresh root may differ from it;
# then the buildinfo (which names them) differs too, and every other file
# must still be identical. Where the first build could not fetch the newest
# Windows library sources and took older ones (Windows-Sources-Fallback), the
# second is pinned to the same versions and repeats that line.
buildinfo_head() { sed '/^Build-Packages:/,$d' "$1"; }
buildinfo_packages() { sed '1,/^Build-Packages:/d; s/^ *//' "$1" | LC_ALL=C sort; }
diff <(buildinfo_head "$a"/*.buildinfo) <(buildinfo_head "$b"/*.buildinfo) >&2 ||
  fail "the buildinfo files describe different builds (above: < first, > second)"
other_versions="$(LC_ALL=C join -a 1 -a 2 -e '(none)' -o 0,1.2,2.2 <(buildinfo_packages "$a"/*.buildinfo) \
  <(buildinfo_packages "$b"/*.buildinfo) | awk '$2 != $3 { printf "  %s: %s here, %s in the second build\n", $1, $2, $3 }')"
sums_a="$(ls "$a"/SHA256SUMS-*)" sums_b="$(ls "$b"/SHA256SUMS-*)"
[ "$(basename "$sums_a")" = "$(basename "$sums_b")" ] || fail "the releases name their sums $sums_a and $sums_b"
compared=("$sums_a" "$sums_b")
if [ -n "$other_versions" ]; then
  echo "release-check: the second build had other versions of these packages:"
  printf '%s\n' "$other_versions"
  echo "release-check: so the buildinfo files differ; every other file must still be identical"
  grep -v '\.buildinfo$' "$sums_a" >"$scratch/sums.first"
  grep -v '\.buildinfo$' "$sums_b" >"$scratch/sums.second"
  compared=("$scratch/sums.first" "$scratch/sums.second")
fi
if ! cmp -s "${compared[@]}"; then
  diff "${compared[@]}" >&2 || true
  name="$(diff "${compared[@]}" | sed -n 's/^< [0-9a-f]*  //p' | head -1)"
  if command -v diffoscope >/dev/null; then
    diffoscope "$a/$name" "$b/$name" | head -200 >&2 || true
  else
    cmp -l "$a/$name" "$b/$name" | head >&2 || true
  fi
  fail "two releases of one commit differ, the second built with the first one's published signatures (first: $name)${other_versions:+; the second build had the other package versions above}"
fi
(cd "$a" && sha256sum --quiet -c "$(basename "$sums_a")") || fail "$(basename "$sums_a") does not match dist/"

# Authenticode: the served Windows executables and every program in the ZIP
# carry a signature that verifies against the throwaway CA, and dist/ holds
# one detached signature for each program in the ZIP.
mkdir -p "$scratch/zip"
(cd "$scratch/zip" && cmake -E tar xf "$(ls "$a"/tarvolen-*-windows-x86_64.zip)")
signed=0
for exe in "$a"/*-windows-x86_64.exe "$scratch"/zip/*/*.exe; do
  osslsigncode verify -CAfile "$pki/ca.pem" -in "$exe" >"$scratch/verify.log" 2>&1 || {
    cat "$scratch/verify.log" >&2
    fail "osslsigncode does not verify $(basename "$exe")"
  }
  signed=$((signed + 1))
done
zipped=$(find "$scratch"/zip/*/ -maxdepth 1 -name '*.exe' | wc -l)
served_windows=$(find "$a" -maxdepth 1 -name '*-windows-x86_64.exe' | wc -l)
[ "$signed" -eq $((zipped + served_windows)) ] ||
  fail "expected $((zipped + served_windows)) signed Windows executables, found $signed"
[ "$(find "$a" -maxdepth 1 -name '*.p7s' | wc -l)" -eq "$zipped" ] ||
  fail "expected $zipped detached signatures in dist/, one for each program in the ZIP"

# The served executables start and print the same report on both systems.
linux_exe="$(ls "$a"/tarvolen-[0-9]*-linux-x86_64)" windows_exe="$(ls "$a"/tarvolen-[0-9]*-windows-x86_64.exe)"
"$linux_exe" portfolio >"$scratch/linux.txt" || fail "$linux_exe portfolio failed"
bash scripts/windows.sh --wine "$windows_exe" portfolio >"$scratch/windows.txt" ||
  fail "$windows_exe portfolio failed under wine"
[ -s "$scratch/linux.txt" ] || fail "$linux_exe portfolio printed nothing"
cmp -s "$scratch/linux.txt" "$scratch/windows.txt" || {
  diff "$scratch/linux.txt" "$scratch/windows.txt" >&2 || true
  fail "the two executables print different reports"
}

# The public key as a PEM file, for openssl's own verification.
{ printf '302a300506032b6570032100'; cat "$scratch/public.hex"; } | xxd -r -p >"$scratch/public.der"
openssl pkey -pubin -inform DER -in "$scratch/public.der" -out "$scratch/public.pem"
offers=0
for offer in "$a"/*.json; do
  [ "$(basename "$offer")" != feed.json ] || continue
  fields="$("$reader" "$offer")" || fail "the offer reader refuses $offer"
  field() { printf '%s\n' "$fields" | sed -n "s/^$1=//p"; }
  name="$(basename "$(field download_url)")"
  [ "$(field download_url)" = "$url_base/$name" ] || fail "$offer: unexpected URL $(field download_url)"
  [ -f "$a/$name" ] || fail "$offer names $name, which is not in dist/"
  [ "$(field sha256)" = "$(sha256sum "$a/$name" | cut -d' ' -f1)" ] || fail "$offer: sha256 is not that of $name"
  printf '%s' "$(field sha256)" >"$scratch/message"
  field signature_hex | xxd -r -p >"$scratch/signature"
  openssl pkeyutl -verify -rawin -pubin -inkey "$scratch/public.pem" -in "$scratch/message" \
    -sigfile "$scratch/signature" >/dev/null || fail "$offer: OpenSSL rejects the signature"
  offers=$((offers + 1))
done
served=$(find "$a" -maxdepth 1 -name '*-linux-x86_64' -o -maxdepth 1 -name '*-windows-x86_64.exe' | wc -l)
if [ "$offers" -ne "$served" ] || [ "$offers" -lt 2 ]; then
  fail "expected one offer for each of the $served served executables in dist/, found $offers"
fi
# The feed: the clients' reader takes it, with each served file as the
# entry for its program and system names it.
[ -f "$a/feed.json" ] || fail "dist/ holds no feed.json"
"$tools/tarvolen-check-offer" --verifying-key "$public_hex" "$a/feed.json" \
  "$a"/*-linux-x86_64 "$a"/*-windows-x86_64.exe >/dev/null || fail "the feed does not pass the clients' checks"

echo "release-check: two releases identical ($(wc -l <"$sums_a") files; the second reproduced the signed bytes from the detached signatures), both executables run, $signed Authenticode signatures verified, $offers offers and the feed read back and verified"
