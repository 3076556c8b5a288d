#!/usr/bin/env bash
# The Windows import check: the programs a Windows release ships import only
# the DLLs that Windows itself ships. The updater replaces the executable
# alone, so a DLL beside it could never be updated; libcurl and libcrypto are
# linked in. The Windows build's tests run it (ctest label imports).
#   scripts/windows-imports.sh [build-dir]   (default build/windows)
# Prints each program's imports; exits 1 when one imports another DLL.
set -euo pipefail
build="${1:-build/windows}"
objdump=x86_64-w64-mingw32-objdump
command -v "$objdump" >/dev/null || { echo "windows-imports: $objdump is missing (scripts/install-deps.sh windows-build)" >&2; exit 1; }
[ -f "$build/apps/tarvolen/tarvolen.exe" ] || { echo "windows-imports: no $build/apps/tarvolen/tarvolen.exe" >&2; exit 1; }

# Windows' own DLLs, present on every system this program supports.
system_dlls='^(kernel32|advapi32|user32|ws2_32|crypt32|secur32|bcrypt|msvcrt|shell32|ole32|iphlpapi|userenv|normaliz|wldap32|rpcrt4|winhttp)\.dll$'
failed=0
for exe in "$build"/apps/tarvolen/tarvolen.exe "$build"/apps/tarvolen-update/tarvolen-update.exe "$build"/tools/*.exe; do
  [ -f "$exe" ] || continue
  imports="$("$objdump" -p "$exe" | sed -n 's/^\tDLL Name: //p')"
  [ -n "$imports" ] || { echo "windows-imports: $(basename "$exe"): objdump listed no imports" >&2; failed=1; continue; }
  echo "windows-imports: $(basename "$exe") imports: $(paste -sd " " <<<"$imports")"
  foreign="$(printf '%s\n' "$imports" | grep -viE "$system_dlls" || true)"
  if [ -n "$foreign" ]; then
    echo "windows-imports: $(basename "$exe") needs DLLs that Windows does not ship: $(paste -sd " " <<<"$foreign")" >&2
    failed=1
  fi
done
exit "$failed"
