#!/usr/bin/env bash
# Builds the Debian package from the default build (build/package/) twice and
# compares the bytes, checks its Depends, runs lintian on it, unpacks it into
# a scratch root with dpkg -x and checks what it holds there: the programs
# run, md5sums covers every file, the changelog names this version, the
# copyright file carries every licence it names, the manual pages render
# without warnings and the bash completion completes. Prints lintian's
# verdict, then one line when all is well.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/heartbeat.sh
. scripts/heartbeat.sh
# cpack's .deb needs dpkg-shlibdeps and file; the check runs lintian and man;
# the package's times come from git.
bash scripts/install-deps.sh package
fail() {
  echo "package-check: $*" >&2
  exit 1
}
for tool in dpkg-shlibdeps file lintian man git; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh package installs it)"
done
quietly "package-check: configuring the default build" cmake --preset default
quietly "package-check: building the packaged programs" \
  cmake --build --preset default --target tarvolen tarvolen-keygen tarvolen-sign-release tarvolen-sign-feed \
    tarvolen-check-offer tarvolen-update tarvolen-package-files
version="$(cat build/default/tarvolen-version.txt)"

# The package's times are the last commit's and its modes do not depend on
# the caller's umask, so the same build gives the same bytes.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null)" ||
    fail "no commit to take the package's times from: run it in a git clone, or set SOURCE_DATE_EPOCH"
fi
export SOURCE_DATE_EPOCH
umask 022
out=build/package
rm -rf "$out"
mkdir -p "$out"
pack() { # directory
  cpack --config build/default/CPackConfig.cmake -B "$1" >>"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log" >&2; fail "cpack failed"; }
}
pack "$out"
debs=("$out"/tarvolen_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one tarvolen_*.deb in $out"
deb="${debs[0]}"
[ "$(basename "$deb")" = "tarvolen_${version}_$(dpkg --print-architecture).deb" ] || fail "the package is $deb, not of version $version"

# Beside the first package, not in TMPDIR: cpack counts the staged
# directories' sizes into Installed-Size, and those differ between file
# systems (a tmpfs /tmp against ext4), which the comparison would take for
# nondeterminism.
scratch="$(mktemp -d "$PWD/build/package-check.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
pack "$scratch/again"
cmp -s "$deb" "$scratch"/again/tarvolen_*.deb || fail "a second cpack run made different bytes"

depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libc6 libssl3 libcurl4; do
  [[ ", $depends," =~ ,\ ${lib}[\ ,] ]] || fail "Depends lacks $lib: $depends"
done
twice="$(printf '%s\n' "$depends" | tr ',' '\n' | awk '{print $1}' | sort | uniq -d)"
[ -z "$twice" ] || fail "Depends names $twice more than once: $depends"
contact="$(sed -n 's/^TARVOLEN_PACKAGE_CONTACT:STRING=//p' build/default/CMakeCache.txt)"
maintainer="$(dpkg-deb -f "$deb" Maintainer)"
[ "$maintainer" = "$contact" ] || fail "Maintainer is $maintainer, not TARVOLEN_PACKAGE_CONTACT ($contact)"

# Debian's own checker: no errors, no warnings. Overrides, should the package
# ever need one, are listed with the verdict so that none goes unseen.
if ! lintian --fail-on error,warning --show-overrides "$deb" >"$scratch/lintian.txt" 2>&1; then
  grep -v '^running with root privileges' "$scratch/lintian.txt" >&2
  # Its verdict only when it gave one: tag lines ("E: tarvolen: ...").
  grep -qE '^[EW]: tarvolen' "$scratch/lintian.txt" || fail "lintian did not run to the end (its output above)"
  fail "lintian found errors or warnings"
fi
overrides="$(sed -n 's/^O: tarvolen: //p' "$scratch/lintian.txt" | paste -sd ';' | sed 's/;/; /g')"
echo "package-check: lintian $(lintian --print-version): no errors, no warnings; overrides: ${overrides:-none}"

root="$scratch/root"
dpkg -x "$deb" "$root"
files="$(cd "$root" && find . -type f | sort | tr '\n' ' ')"
expected="./usr/bin/tarvolen ./usr/bin/tarvolen-check-offer ./usr/bin/tarvolen-keygen ./usr/bin/tarvolen-sign-feed \
./usr/bin/tarvolen-sign-release ./usr/bin/tarvolen-update ./usr/share/bash-completion/completions/tarvolen \
./usr/share/doc/tarvolen/changelog.gz ./usr/share/doc/tarvolen/copyright ./usr/share/man/man1/tarvolen-check-offer.1.gz \
./usr/share/man/man1/tarvolen-keygen.1.gz ./usr/share/man/man1/tarvolen-sign-feed.1.gz \
./usr/share/man/man1/tarvolen-sign-release.1.gz ./usr/share/man/man1/tarvolen-update.1.gz ./usr/share/man/man1/tarvolen.1.gz "
[ "$files" = "$expected" ] || fail "unexpected files: $files"
dpkg-deb -e "$deb" "$scratch/control"
(cd "$root" && md5sum --quiet -c "$scratch/control/md5sums") >&2 || fail "md5sums does not match the files"
[ "$(wc -l <"$scratch/control/md5sums")" -eq "$(wc -w <<<"$files")" ] || fail "md5sums does not list every file"

changelog_version="$(zcat "$root/usr/share/doc/tarvolen/changelog.gz" | dpkg-parsechangelog -l - -S Version)"
[ "$changelog_version" = "$version" ] || fail "the changelog's newest entry is $changelog_version, not $version"

# Machine-readable copyright: every licence that a Files paragraph names
# ("A and B" names two) has a paragraph of its own with the text.
copyright="$root/usr/share/doc/tarvolen/copyright"
head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
awk '
  /^$/ { files = 0; licence = "" }
  /^Files:/ { files = 1 }
  /^License: / {
    name = substr($0, 10)
    if (files) { n = split(name, parts, / and /); for (i = 1; i <= n; i++) named[parts[i]] = 1 }
    else licence = name
  }
  /^ / && licence != "" { text[licence] = 1 }
  END { for (l in named) if (!(l in text)) { print "copyright: no text for the licence " l; bad = 1 } exit bad }
' "$copyright" >&2 || fail "copyright names a licence without its text"

# The subcommands as the program lists them in its help, in its order: the
# one table the manual page and the completion are checked against.
subcommands="$("$root/usr/bin/tarvolen" --help | awk '/^Subcommands:$/ { on = 1; next } on && !NF { on = 0 } on { print $1 }' |
  paste -sd ' ')" || fail "tarvolen --help failed"
[[ $subcommands == *" help" ]] || fail "tarvolen --help lists no help subcommand: $subcommands"

version_line="$("$root/usr/bin/tarvolen" --version)" || fail "tarvolen --version failed"
[ "$version_line" = "tarvolen $version" ] || fail "tarvolen --version printed: $version_line"
"$root/usr/bin/tarvolen" portfolio >"$scratch/portfolio.txt" || fail "tarvolen portfolio failed"
build/default/apps/tarvolen/tarvolen portfolio | cmp -s - "$scratch/portfolio.txt" ||
  fail "the packaged tarvolen's portfolio report differs from the build's"
for tool in tarvolen-keygen tarvolen-sign-release tarvolen-sign-feed tarvolen-check-offer tarvolen-update; do
  "$root/usr/bin/$tool" --help >/dev/null || fail "$tool --help failed"
  tool_version="$("$root/usr/bin/$tool" --version)" || fail "$tool --version failed"
  [ "$tool_version" = "$tool $version" ] || fail "$tool --version printed: $tool_version"
done

# Manual pages: each renders without a warning, and man finds tarvolen's by
# name, with an entry for every subcommand and every exit status.
for page in "$root"/usr/share/man/man1/*.1.gz; do
  MANWIDTH=80 man --warnings -l "$page" >/dev/null 2>"$scratch/man-warnings.txt" ||
    fail "man could not render $(basename "$page")"
  [ ! -s "$scratch/man-warnings.txt" ] ||
    { cat "$scratch/man-warnings.txt" >&2; fail "$(basename "$page") renders with warnings"; }
done
MANWIDTH=80 man -M "$root/usr/share/man" tarvolen >"$scratch/tarvolen.txt" 2>/dev/null || fail "man tarvolen failed"
for entry in $subcommands 0 1 2 101; do
  grep -qE "^ {7}$entry( |\$)" "$scratch/tarvolen.txt" || fail "man tarvolen has no entry for $entry"
done
grep -qx 'EXIT STATUS' "$scratch/tarvolen.txt" || fail "man tarvolen has no EXIT STATUS section"

# The completion as bash loads it: registered for tarvolen, and what it
# offers for each command line of a table ("typed|offered").
bash --norc --noprofile -s "$root/usr/share/bash-completion/completions/tarvolen" "$subcommands" <<'SCRIPT' ||
set -u
source "$1"
spec="$(complete -p tarvolen)" || exit 1
[[ $spec =~ -F\ ([^ ]+)\ tarvolen$ ]] || { echo "completion: unexpected spec: $spec" >&2; exit 1; }
function=${BASH_REMATCH[1]}
status=0
while IFS='|' read -r typed offered; do
  read -ra COMP_WORDS <<<"$typed"
  [[ $typed == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$typed
  COMP_POINT=${#typed}
  COMPREPLY=()
  "$function" tarvolen "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  if [[ "${COMPREPLY[*]}" != "$offered" ]]; then
    echo "completion: '$typed<TAB>' offers '${COMPREPLY[*]}', expected '$offered'" >&2
    status=1
  fi
done <<CASES
tarvolen vam|vampire-mf
tarvolen v|vampire-mf vault
tarvolen |$2
tarvolen t|tax112a
tarvolen x|
tarvolen -|-h --help -V --version
tarvolen --v|--version
tarvolen help b|bond
tarvolen help bond |-h --help
tarvolen bond |-h --help
tarvolen bond --h|--help
CASES
exit "$status"
SCRIPT
  fail "the bash completion does not complete as it should"

echo "package-check: $deb unpacks and runs; its manual pages render and its completion completes" \
  "(Depends: $depends)"
