#!/usr/bin/env bash
# Authenticode for one Windows program of a release, in place. cpack runs it
# for each program it stages (cmake/authenticode.cmake; scripts/release.sh
# sets that up):
#   scripts/authenticode.sh --release-version V --signatures DIR
#       (--cert FILE --key FILE [--timestamp-url URL] | --attach DIR [--attach-ca FILE]) PROGRAM
# With --cert and --key it signs PROGRAM (osslsigncode, SHA-256, the signing
# time SOURCE_DATE_EPOCH) and writes the detached signature, as PEM, to
# DIR/tarvolen-V-<program name>.p7s. With --attach it attaches the signature
# of that name published in the --attach directory instead, and copies it to
# DIR: osslsigncode checks the signature and its chain as it attaches it, now
# (as Windows checks a signature without a timestamp), against the system's
# roots or --attach-ca FILE. Not at the signing time: that is the commit's,
# which may come before the certificate was issued.
set -euo pipefail

usage() {
  echo "usage: scripts/authenticode.sh --release-version V --signatures DIR" \
    "(--cert FILE --key FILE [--timestamp-url URL] | --attach DIR [--attach-ca FILE]) PROGRAM" >&2
  exit 2
}
version="" signatures="" cert="" key="" timestamp_url="" attach_dir="" attach_ca=""
while [ $# -gt 1 ]; do
  case "$1" in
    --release-version) version="$2" ;;
    --signatures) signatures="$2" ;;
    --cert) cert="$2" ;;
    --key) key="$2" ;;
    --timestamp-url) timestamp_url="$2" ;;
    --attach) attach_dir="$2" ;;
    --attach-ca) attach_ca="$2" ;;
    *) usage ;;
  esac
  [ $# -gt 2 ] || usage
  shift 2
done
if [ $# -ne 1 ] || [ -z "$version" ] || [ -z "$signatures" ]; then usage; fi
# Either a key and its certificate, or a directory of published signatures.
if [ -n "$key$cert" ]; then
  if [ -z "$key" ] || [ -z "$cert" ] || [ -n "$attach_dir$attach_ca" ]; then usage; fi
elif [ -z "$attach_dir" ] || [ -n "$timestamp_url" ]; then
  usage
fi
: "${SOURCE_DATE_EPOCH:?authenticode.sh: SOURCE_DATE_EPOCH (the signing time) is not set}"

program="$1" name="$(basename "$1")"
signature="$signatures/tarvolen-$version-$name.p7s"
if [ -n "$key" ]; then
  timestamp=()
  [ -z "$timestamp_url" ] || timestamp=(-ts "$timestamp_url")
  osslsigncode sign -certs "$cert" -key "$key" -h sha256 \
    -n "Tarvolen & Tax Auditor" -st "$SOURCE_DATE_EPOCH" "${timestamp[@]}" \
    -in "$program" -out "$program.signed" >"$program.log" 2>&1 || { cat "$program.log" >&2; exit 1; }
  osslsigncode extract-signature -in "$program.signed" -out "$program.sig" >>"$program.log" 2>&1 ||
    { cat "$program.log" >&2; exit 1; }
  # osslsigncode 2.5 (Debian 12) extracts the certificate table entry (an
  # 8-byte WIN_CERTIFICATE header, the DER, padding), later versions the bare
  # DER, and neither attaches the other's form. Both attach PEM and give the
  # same bytes from it, so that is the one published.
  if [ "$(head -c 1 "$program.sig" | od -An -tx1 | tr -d ' ')" != 30 ]; then
    tail -c +9 "$program.sig" >"$program.der"
  else
    mv "$program.sig" "$program.der"
  fi
  openssl pkcs7 -inform DER -in "$program.der" -outform PEM -out "$signature" >>"$program.log" 2>&1 ||
    { cat "$program.log" >&2; exit 1; }
  rm -f "$program.sig" "$program.der"
else
  published="$attach_dir/$(basename "$signature")"
  [ -f "$published" ] || { echo "release.sh: no published signature $published" >&2; exit 1; }
  ca=()
  [ -z "$attach_ca" ] || ca=(-CAfile "$attach_ca")
  osslsigncode attach-signature -sigin "$published" "${ca[@]}" \
    -in "$program" -out "$program.signed" >"$program.log" 2>&1 || {
    cat "$program.log" >&2
    echo "release.sh: the published signature $(basename "$published") does not attach to $name as built here" >&2
    exit 1
  }
  cp "$published" "$signature"
fi
mv "$program.signed" "$program"
rm -f "$program.log"
