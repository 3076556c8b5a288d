#!/usr/bin/env bash
# Builds the Debian package from the default build (build/package/), checks
# its Depends, unpacks it into a scratch root with dpkg -x and runs the
# unpacked tarvolen from there. Prints one line when all is well.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target tarvolen tarvolen-keygen tarvolen-sign-release >/dev/null

# The package's times are the last commit's and its modes do not depend on
# the caller's umask, so the same build gives the same bytes.
SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}"
export SOURCE_DATE_EPOCH
umask 022
out=build/package
rm -rf "$out"
mkdir -p "$out"
fail() {
  echo "package-check: $*" >&2
  exit 1
}
pack() { # directory
  cpack --config build/default/CPackConfig.cmake -B "$1" >>"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log" >&2; fail "cpack failed"; }
}
pack "$out"
debs=("$out"/tarvolen_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one tarvolen_*.deb in $out"
deb="${debs[0]}"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
pack "$scratch/again"
cmp -s "$deb" "$scratch"/again/tarvolen_*.deb || fail "a second cpack run made different bytes"

depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libc6 libssl3 libcurl4; do
  [[ ", $depends," =~ ,\ $lib[\ ,] ]] || fail "Depends lacks $lib: $depends"
done
twice="$(printf '%s\n' "$depends" | tr ',' '\n' | awk '{print $1}' | sort | uniq -d)"
[ -z "$twice" ] || fail "Depends names $twice more than once: $depends"

root="$scratch/root"
dpkg -x "$deb" "$root"
files="$(cd "$root" && find . -type f | sort | tr '\n' ' ')"
[ "$files" = "./usr/bin/tarvolen ./usr/bin/tarvolen-keygen ./usr/bin/tarvolen-sign-release " ] ||
  fail "unexpected files: $files"
version="$("$root/usr/bin/tarvolen" --version)" || fail "tarvolen --version failed"
[ "$version" = "tarvolen 1.0.0" ] || fail "tarvolen --version printed: $version"
"$root/usr/bin/tarvolen" portfolio >"$scratch/portfolio.txt" || fail "tarvolen portfolio failed"
build/default/apps/tarvolen/tarvolen portfolio | cmp -s - "$scratch/portfolio.txt" ||
  fail "the packaged tarvolen's portfolio report differs from the build's"
for tool in tarvolen-keygen tarvolen-sign-release; do
  "$root/usr/bin/$tool" --help >/dev/null || fail "$tool --help failed"
done
echo "package-check: $deb unpacks and runs (Depends: $depends)"
