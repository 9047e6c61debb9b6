#!/usr/bin/env bash
# The Windows install: installs the cross-built library into a temporary
# prefix, cross-builds examples/ask.c against the installed header and
# import library, and runs it under wine, loading the installed DLL,
# against the test service on 127.0.0.1:
#
#   windows_install_test.sh SOURCE_DIR BUILD_DIR WINE
#
# The caller provides the wine prefix (WINEPREFIX, a running wineserver).
# A second build links an import library made from the installed .def
# file, as an MSVC host makes its .lib from it.
set -euo pipefail
src=$1 build=$2 wine=$3
triple=x86_64-w64-mingw32
cc=$triple-gcc-posix

work=$(mktemp -d)
. "$src/tests/install/service.sh"
cleanup() {
  stop_demo_service
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "windows install test: $*" >&2
  exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log" >&2
  fail "cmake --install failed"
}
for f in bin/tarvex.dll bin/tarvex.dll.debug lib/libtarvex.dll.a lib/tarvex.def include/tarvex.h \
         include/tarvex_result_codes.h bin/tarvex.ini lib/pkgconfig/tarvex.pc \
         lib/cmake/tarvex/tarvexConfig.cmake; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
# The installed DLL is stripped and names its debug information beside it,
# which holds the debug sections.
sections=$($triple-objdump -h "$prefix/bin/tarvex.dll")
if grep -q ' \.debug_' <<<"$sections"; then
  fail "the installed DLL keeps debug sections"
fi
grep -q ' \.gnu_debuglink ' <<<"$sections" || fail "the installed DLL names no debug file"
$triple-objdump -h "$prefix/bin/tarvex.dll.debug" | grep -q ' \.debug_info ' ||
  fail "tarvex.dll.debug holds no debug information"
if grep -vE '^[[:space:]]*(#|$)' "$prefix/bin/tarvex.ini" >&2; then
  fail "the installed settings file sets the lines above"
fi

# The .def file names exactly the functions that the DLL exports.
dll_table=$($triple-objdump -p "$prefix/bin/tarvex.dll")
dll_exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {t = 1; next} t && /^[ \t]*\[/ {print $NF} t && /^[ \t]*$/ {exit}' <<<"$dll_table" | sort)
def_exports=$(awk '/^EXPORTS/ {e = 1; next} e && NF {print $1}' "$prefix/lib/tarvex.def" | sort)
[ -n "$dll_exports" ] || fail "the installed DLL exports nothing"
[ "$dll_exports" = "$def_exports" ] || {
  diff <(echo "$dll_exports") <(echo "$def_exports") >&2 || true
  fail "tarvex.def and the DLL's export table differ"
}

# The host builds against the installed copy only.
mkdir "$work/implib" "$work/def"
$cc -std=c11 -Wall -Wextra -Werror -Wpedantic -I"$prefix/include" "$src/examples/ask.c" \
  -L"$prefix/lib" -ltarvex -o "$work/implib/ask.exe" || fail "the example does not build against libtarvex.dll.a"
grep -qx 'LIBRARY tarvex.dll' "$prefix/lib/tarvex.def" || fail "tarvex.def does not name tarvex.dll"
$triple-dlltool -d "$prefix/lib/tarvex.def" -l "$work/def/tarvex.lib" ||
  fail "no import library from tarvex.def"
$cc -std=c11 -I"$prefix/include" "$src/examples/ask.c" "$work/def/tarvex.lib" -o "$work/def/ask.exe" ||
  fail "the example does not build against the import library made from tarvex.def"
$cc -std=c11 -Wall -Wextra -Werror -Wpedantic -I"$prefix/include" "$src/examples/tls_upload.c" \
  -L"$prefix/lib" -ltarvex -o "$work/implib/tls_upload.exe" ||
  fail "examples/tls_upload.c does not build against libtarvex.dll.a"
for exe in "$work/implib/ask.exe" "$work/def/ask.exe" "$work/implib/tls_upload.exe"; do
  imports=$($triple-objdump -p "$exe")
  grep -q "DLL Name: tarvex.dll" <<<"$imports" || fail "$exe does not import tarvex.dll"
done

token=$RANDOM$RANDOM
start_demo_service "$src" "$work" "$token"
# The DLL is found in the installed bin folder only (nothing is copied
# beside the program).
export WINEPATH="Z:${prefix//\//\\}\\bin"
for name in implib def; do
  out=$work/$name.out
  status=0
  timeout 120 "$wine" "$work/$name/ask.exe" "127.0.0.1:$service_port" >"$out" 2>&1 || status=$?
  cat "$out"
  [ "$status" -eq 0 ] || fail "the example built against the $name import library ended with $status"
  check_ask_output "$out" "$token" || fail "the example built against the $name import library did not get both answers"
done

# The second example: a static server list over TLS, from a settings file
# of its own, against the service on port 443 of a loopback address.
stop_demo_service
if [ "$(id -u)" -eq 0 ]; then
  start_tls_demo_service "$src" "$work" "$token"
  win_path() { printf 'Z:%s' "${1//\//\\}"; }
  status=0
  timeout 120 "$wine" "$work/implib/tls_upload.exe" "$(win_path "$tls_dir/demo.ini")" \
    "$(win_path "$tls_dir/ca.pem")" "$(win_path "$tls_dir/upload.bin")" >"$work/tls_upload.out" 2>&1 ||
    status=$?
  cat "$work/tls_upload.out"
  [ "$status" -eq 0 ] || fail "examples/tls_upload.c ended with $status under wine"
  check_tls_upload_output "$work/tls_upload.out" "$token" ||
    fail "examples/tls_upload.c did not do every step under wine"
  stop_demo_service
else
  echo "windows install test: examples/tls_upload.c not run (listening on port 443 needs root)"
fi
echo "windows install test: passed"
