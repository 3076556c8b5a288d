#!/usr/bin/env bash
# Cross-builds the libraries that Debian ships no MinGW build of, from
# Debian's own source packages: OpenSSL's libcrypto (static) and libcurl with
# Schannel (static). The result is cached outside the clone, keyed by the
# source versions and this recipe, so later runs reuse it:
#   scripts/windows-deps.sh          prints the prefix to build against
# TARVOLEN_WIN_DEPS_CACHE moves the cache (default /var/cache/tarvolen/win-deps).
# TARVOLEN_WIN_DEPS_VERSIONS="openssl=V curl=V" builds those source versions
# instead of the newest (a release's buildinfo names them as Windows-Sources,
# so that a rebuild of that release can use the same ones).
# Without it, the newest source the archive lists is built. Where that cannot
# be fetched (a security archive that lists a version it does not serve), the
# newest of the release's own archive is built instead, and the script says
# which and why, here and in <prefix>/.fallback (the release's buildinfo
# carries it as Windows-Sources-Fallback).
# Builds are pinned (source date, path prefixes, archive order) so that the
# same sources give the same bytes on any machine. The compilers' and
# configure scripts' long output goes to a log, shown when a step fails.
set -euo pipefail
# shellcheck source=scripts/heartbeat.sh
. "$(dirname "$0")/heartbeat.sh"
cache_root="${TARVOLEN_WIN_DEPS_CACHE:-/var/cache/tarvolen/win-deps}"
host=x86_64-w64-mingw32
jobs="$(nproc)"
export LC_ALL=C TZ=UTC
umask 022

log() { printf 'windows-deps: %s\n' "$*" >&2; }

# A private apt state with deb-src entries mirroring the system's deb entries,
# so /etc/apt stays untouched and no host is named here.
apt_state="$cache_root/apt"
mkdir -p "$apt_state/lists/partial" "$apt_state/sources.list.d"
# One run at a time per cache.
exec 9>"$cache_root/.lock"
flock 9
: >"$apt_state/sources.list"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  sed -e 's/^Types:.*\bdeb\b.*/Types: deb-src/' "$f" >"$apt_state/sources.list.d/$(basename "$f")"
done
if [ -f /etc/apt/sources.list ]; then
  sed -n -e 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$apt_state/sources.list"
fi
for f in /etc/apt/sources.list.d/*.list; do
  [ -e "$f" ] || continue
  sed -n -e 's/^deb \(.*\)/deb-src \1/p' "$f" >>"$apt_state/sources.list"
done
apt_opts=(-o "Dir::Etc::SourceList=$apt_state/sources.list" -o "Dir::Etc::SourceParts=$apt_state/sources.list.d"
          -o "Dir::State::Lists=$apt_state/lists" -o "Dir::Cache=$apt_state/cache" -o "APT::Sandbox::User=root")
mkdir -p "$apt_state/cache/archives/partial"

lists_fresh=0
if [ ! -s "$apt_state/updated" ] || [ -n "$(find "$apt_state/updated" -mmin +1440 2>/dev/null)" ]; then
  log "reading the source package lists"
  lists_fresh=1
  apt-get "${apt_opts[@]}" -q update >&2
  date +%s >"$apt_state/updated"
fi

declare -A pinned=()
for entry in ${TARVOLEN_WIN_DEPS_VERSIONS:-}; do
  case "$entry" in
    openssl=?* | curl=?*) pinned[${entry%%=*}]="${entry#*=}" ;;
    *) log "TARVOLEN_WIN_DEPS_VERSIONS: '$entry' is not openssl=VERSION or curl=VERSION"; exit 2 ;;
  esac
done

# Runs a long step with its output in the build log; on failure shows the
# end of the log and stops.
logged() {
  "$@" >>"$build_log" 2>&1 || {
    tail -n 80 "$build_log" >&2
    log "failed: $* (the end of its output above)"
    exit 1
  }
}

newest_listed() { # name -> the newest source version the lists name
  apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' |
    sort -u | { local best="" v; while read -r v; do
      if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best="$v"; fi
    done; printf '%s\n' "$best"; }
}

fetch_source() { # name dir -> prints the unpacked directory
  local name="$1" dir="$2" newest why
  rm -rf "$dir"
  mkdir -p "$dir"
  if [ -n "${pinned[$name]:-}" ]; then
    (cd "$dir" && apt-get "${apt_opts[@]}" -q source "$name=${pinned[$name]}" >"$dir.log" 2>&1) ||
      { cat "$dir.log" >&2; log "the archive no longer serves $name ${pinned[$name]}"; exit 1; }
  elif ! (cd "$dir" && apt-get "${apt_opts[@]}" -q source "$name" >"$dir.log" 2>&1); then
    # The newest listed cannot be fetched: take the release's own newest, and
    # say so.
    newest="$(newest_listed "$name")"
    # "E: Failed to fetch <url>/<file>  404  Not Found [IP: ...]" -> "<file>: 404 Not Found"
    why="$(sed -n 's/^E: Failed to fetch .*\/\([^/ ]*\) *\(.*\)$/\1: \2/p' "$dir.log" | head -1 |
      sed -e 's/ *\[IP:[^]]*\]//' -e 's/%7[eE]/~/g' -e 's/  */ /g')"
    rm -rf "${dir:?}"/*
    (cd "$dir" && apt-get "${apt_opts[@]}" -q source "$name/bookworm" >"$dir.log" 2>&1) ||
      { cat "$dir.log" >&2; log "cannot fetch $name's source from the archive"; exit 1; }
    local took
    took="$(cd "$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -1)" && dpkg-parsechangelog -SVersion)"
    printf '%s %s could not be fetched (%s); built %s from bookworm instead\n' \
      "$name" "$newest" "${why:-apt-get source failed}" "$took" >>"$work/fallback"
    log "$(tail -n 1 "$work/fallback")"
  fi
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -1
}

# The cross-compilers, wrapped so that the build directory is mapped to a
# fixed name in everything they write, without the flag being part of the
# compiler flags that OpenSSL records in the library: the bytes do not depend
# on where the build ran.
compiler_wrappers() { # directory mapped-as
  local dir="$1" as="$2" tool
  mkdir -p "$dir/bin"
  for tool in gcc g++; do
    printf '#!/bin/sh\nexec /usr/bin/%s-%s -ffile-prefix-map=%s=%s "$@"\n' "$host" "$tool" "$dir" "$as" \
      >"$dir/bin/$host-$tool"
    chmod 0755 "$dir/bin/$host-$tool"
  done
}

build_openssl() { # srcdir prefix
  local src="$1" prefix="$2"
  cd "$src"
  SOURCE_DATE_EPOCH="$(dpkg-parsechangelog -STimestamp)"
  export SOURCE_DATE_EPOCH
  # Only libcrypto's digests and signatures are used (SHA-256, SHA-512,
  # Ed25519, BIGNUM, EVP, and PEM keys in the vendor tools): no engines, no
  # loadable modules, and no configuration file read at start-up (a planted
  # openssl.cnf could otherwise load code into the updater). The algorithms
  # and formats nothing here calls are left out, which also shortens the
  # build; DES and scrypt stay, since an encrypted PEM key may use them.
  logged ./Configure mingw64 no-shared no-tests no-autoload-config no-engine no-dso no-module no-legacy \
    no-aria no-bf no-blake2 no-camellia no-cast no-chacha no-cmac no-cmp no-cms no-comp no-ct no-dh no-dsa \
    no-ec2m no-gost no-idea no-md4 no-mdc2 no-ocb no-ocsp no-poly1305 no-rc2 no-rc4 no-rfc3779 no-rmd160 \
    no-seed no-siphash no-siv no-sm2 no-sm3 no-sm4 no-srp no-srtp no-ts no-whirlpool no-sock \
    --cross-compile-prefix=$host- --prefix=/tarvolen-deps --openssldir=/tarvolen-deps/ssl --libdir=lib
  # libcrypto alone: libssl (TLS) is never linked, curl's TLS is Schannel.
  logged make -j"$jobs" build_generated
  logged make -j"$jobs" libcrypto.a
  mkdir -p "$prefix/include/openssl" "$prefix/lib"
  install -m 0644 include/openssl/*.h "$prefix/include/openssl/"
  install -m 0644 libcrypto.a "$prefix/lib/"
  install -m 0644 LICENSE.txt "$prefix/share/licenses/openssl-LICENSE.txt"
}

build_curl() { # srcdir prefix
  local src="$1" prefix="$2"
  cd "$src"
  SOURCE_DATE_EPOCH="$(dpkg-parsechangelog -STimestamp)"
  export SOURCE_DATE_EPOCH
  # Debian's series ends with its NSS and GnuTLS flavour patches; the plain
  # (OpenSSL-flavour) tree is what those two patches start from. A patch that
  # is gone or no longer comes off means Debian changed how it builds the
  # flavours: this recipe needs a look, not a quiet build of another tree.
  for p in 99_nss.patch 90_gnutls.patch; do
    [ -f "debian/patches/$p" ] || { log "curl's Debian source no longer has debian/patches/$p"; exit 1; }
    patch -R -p1 --dry-run -s <"debian/patches/$p" >/dev/null 2>&1 ||
      { log "Debian's debian/patches/$p no longer comes off curl's source in reverse"; exit 1; }
    patch -R -p1 -s <"debian/patches/$p"
  done
  logged autoreconf -fi
  # HTTP and HTTPS only, TLS and certificates from Windows (Schannel), and
  # none of the features a transfer must ask for that the updater never asks
  # for (cookies, alt-svc, HSTS, netrc, DoH, MIME forms, the headers API, the
  # progress meter, WebSockets). Proxies stay: they are the user's.
  logged ./configure --host=$host --prefix=/tarvolen-deps --disable-shared --enable-static \
    --with-schannel --without-openssl --without-gnutls --without-nss --without-zlib --without-brotli \
    --without-zstd --without-libpsl --without-libidn2 --without-nghttp2 --without-ngtcp2 --without-nghttp3 \
    --without-libssh2 --without-librtmp --without-ca-bundle --without-ca-path \
    --disable-ldap --disable-ldaps --disable-ftp --disable-file --disable-rtsp --disable-dict --disable-telnet \
    --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp --disable-gopher --disable-mqtt \
    --disable-manual --disable-ntlm-wb --enable-threaded-resolver \
    --disable-cookies --disable-alt-svc --disable-hsts --disable-netrc --disable-doh --disable-mime \
    --disable-headers-api --disable-get-easy-options --disable-progress-meter --disable-websockets \
    --disable-dependency-tracking \
    CFLAGS="-O2"
  logged make -j"$jobs" -C lib
  logged make -C lib install DESTDIR="$prefix.stage"
  logged make -C include install DESTDIR="$prefix.stage"
  cp -a "$prefix.stage/tarvolen-deps/." "$prefix/"
  rm -rf "$prefix.stage"
  install -m 0644 COPYING "$prefix/share/licenses/curl-COPYING.txt"
}

finish_prefix() { # prefix
  local prefix="$1" a
  # Archives with members in a fixed order and no times, whatever ar's default.
  for a in "$prefix"/lib/*.a; do
    $host-ranlib -D "$a"
  done
  rm -rf "$prefix/lib/pkgconfig" "$prefix/lib/cmake" "$prefix"/lib/*.la
}

# The recipe is what the steps above do (not this file's comments), with the
# host's identity: a change to either builds the libraries anew.
recipe_hash="$(printf '%s\n' "$host" "$(declare -f compiler_wrappers build_openssl build_curl finish_prefix)" |
  sha256sum | cut -c1-12)"

cache_key() { # openssl-version curl-version
  local key="openssl-${1}_curl-${2}_${recipe_hash}"
  printf '%s\n' "${key//[:~+]/_}"
}

# The key names the source versions actually fetched; it is remembered until
# the package lists are read again, so a cached run fetches nothing.
if [ "${#pinned[@]}" -eq 2 ]; then
  key="$(cache_key "${pinned[openssl]}" "${pinned[curl]}")"
  if [ -f "$cache_root/$key/.complete" ]; then
    printf '%s\n' "$cache_root/$key"
    exit 0
  fi
elif [ "$lists_fresh" = 0 ] && [ -s "$cache_root/last-key-$recipe_hash" ] && [ -f "$cache_root/$(cat "$cache_root/last-key-$recipe_hash")/.complete" ]; then
  printf '%s\n' "$cache_root/$(cat "$cache_root/last-key-$recipe_hash")"
  exit 0
fi
# A private build directory under the cache (not a fixed name in a folder
# that anyone can write to); the wrapped compilers map it to one fixed name.
work="$(mktemp -d "$cache_root/build.XXXXXX")"
trap 'rm -rf "$work"' EXIT
compiler_wrappers "$work" /usr/src/tarvolen-deps
export PATH="$work/bin:$PATH"
openssl_src="$(fetch_source openssl "$work/openssl")"
curl_src="$(fetch_source curl "$work/curl")"
openssl_v="$(cd "$openssl_src" && dpkg-parsechangelog -SVersion)"
curl_v="$(cd "$curl_src" && dpkg-parsechangelog -SVersion)"
key="$(cache_key "$openssl_v" "$curl_v")"
prefix="$cache_root/$key"
if [ -f "$prefix/.complete" ]; then
  [ "${#pinned[@]}" -gt 0 ] || printf '%s\n' "$key" >"$cache_root/last-key-$recipe_hash"
  printf '%s\n' "$prefix"
  exit 0
fi

# The two side by side, each with a log of its own: each has long stretches
# on one core (Configure and its generated sources, autoreconf and
# configure) that the other's compiles fill.
build_both() {
  local openssl_job curl_job failed=0
  build_log="$work/openssl-build.log"
  build_openssl "$openssl_src" "$prefix" &
  openssl_job=$!
  build_log="$work/curl-build.log"
  build_curl "$curl_src" "$prefix" &
  curl_job=$!
  wait "$openssl_job" || failed=1
  wait "$curl_job" || failed=1
  return "$failed"
}
log "building $key (OpenSSL and curl side by side: the longest step of a first Windows build)"
rm -rf "$prefix"
mkdir -p "$prefix/share/licenses"
step=$SECONDS
heartbeat "windows-deps: building OpenSSL and curl" build_both
finish_prefix "$prefix"
[ ! -s "$work/fallback" ] || awk 'NR > 1 { printf "; " } { printf "%s", $0 } END { print "" }' "$work/fallback" >"$prefix/.fallback"
printf '%s %s\n' "$openssl_v" "$curl_v" >"$prefix/.complete"
log "built $key in $((SECONDS - step))s"
[ "${#pinned[@]}" -gt 0 ] || printf '%s\n' "$key" >"$cache_root/last-key-$recipe_hash"
printf '%s\n' "$prefix"
