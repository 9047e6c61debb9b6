#!/usr/bin/env bash
# Installs the built library into a temporary prefix and builds a host
# program against the installed copy the two usual ways, then runs it:
#
#   install_test.sh SOURCE_DIR BUILD_DIR LIBDIR INCLUDEDIR [HOST_CFLAGS...]
#
# LIBDIR and INCLUDEDIR are the install folders relative to the prefix;
# HOST_CFLAGS go to every host build (a sanitizer build's library needs the
# same sanitizer in the program that loads it).
#
# It checks the layout (header, versioned library with its soname, the
# settings file beside it, tarvex.pc, the CMake package), builds
# examples/ask.c once with pkg-config and once with find_package(tarvex) in
# a CMake project of its own, runs both against the test service, and shows
# that the installed settings file is the one the library reads.
set -euo pipefail
src=$1 build=$2 libdir_rel=$3 includedir_rel=$4
shift 4
host_cflags=("$@")

work=$(mktemp -d)
. "$src/tests/install/service.sh"
cleanup() {
  stop_demo_service
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "install test: $*" >&2
  exit 1
}

prefix=$work/prefix
libdir=$prefix/$libdir_rel
includedir=$prefix/$includedir_rel
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log" >&2
  fail "cmake --install failed"
}

# ---------------------------------------------------------------- layout
for h in tarvex.h tarvex_result_codes.h; do
  [ -f "$includedir/$h" ] || fail "no $h in $includedir"
done
# The header's own includes are all installed or the C library's.
for inc in $(sed -n 's/^#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$includedir/tarvex.h"); do
  [ -f "$includedir/$inc" ] || fail "tarvex.h includes \"$inc\", which is not installed"
done

# Exactly one real file, libtarvex.so.X.Y.Z; libtarvex.so.X (the soname)
# and libtarvex.so lead to it.
mapfile -t real < <(cd "$libdir" && find . -maxdepth 1 -type f -regextype posix-extended -regex './libtarvex[.]so[.][0-9]+[.][0-9]+[.][0-9]+' -printf '%f\n')
[ "${#real[@]}" -eq 1 ] || fail "expected one libtarvex.so.X.Y.Z in $libdir, found: ${real[*]:-none}"
real_name=${real[0]}
so_version=${real_name#libtarvex.so.}
soname=libtarvex.so.${so_version%%.*}
[ -L "$libdir/$soname" ] || fail "$soname is no link"
[ "$(readlink "$libdir/$soname")" = "$real_name" ] || fail "$soname does not lead to $real_name"
[ -L "$libdir/libtarvex.so" ] || fail "libtarvex.so is no link"
[ "$(readlink -f "$libdir/libtarvex.so")" = "$(readlink -f "$libdir/$real_name")" ] ||
  fail "libtarvex.so does not lead to $real_name"
dynamic=$(readelf -d "$libdir/$real_name")
grep -qF "Library soname: [$soname]" <<<"$dynamic" ||
  fail "$real_name does not carry the soname $soname"

# The settings file: the library's file name without its version, with the
# last extension replaced by "ini", so that it keeps its name across
# versions. Every key the library reads is documented, and none
# is set (a line that is neither blank nor a comment).
settings=$libdir/libtarvex.ini
[ -f "$settings" ] || fail "no settings file $settings beside the library"
keys=$(sed -n 's/.*INI_KEY("\([A-Za-z]*\)".*/\1/p' "$src/src/config/settings_file.cpp")
[ -n "$keys" ] || fail "no keys found in the library's key table"
for key in $keys; do
  grep -qE "^#$key =( |$)" "$settings" || fail "the settings file does not document $key"
done
if grep -vE '^[[:space:]]*(#|$)' "$settings" >&2; then
  fail "the installed settings file sets the lines above"
fi

# ---------------------------------------------------------------- pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
pkg-config --exists tarvex || fail "pkg-config does not find tarvex in $PKG_CONFIG_PATH"
pkg_version=$(pkg-config --modversion tarvex)
# A host needs nothing but tarvex.pc itself: with no other module that
# pkg-config could find, it still answers, and with only the installed
# folders (no static archive is installed, so nothing private is listed).
empty_pc=$work/no-modules
mkdir "$empty_pc"
cflags=$(PKG_CONFIG_LIBDIR=$empty_pc pkg-config --cflags tarvex) ||
  fail "pkg-config --cflags tarvex needs modules that are not installed"
cflags=$(xargs <<<"$cflags")
[ "$cflags" = "-I$includedir" ] || fail "pkg-config --cflags tarvex gives '$cflags', not -I$includedir"
libs=$(PKG_CONFIG_LIBDIR=$empty_pc pkg-config --libs tarvex) ||
  fail "pkg-config --libs tarvex needs modules that are not installed"
libs=$(xargs <<<"$libs")
[ "$libs" = "-L$libdir -ltarvex" ] || fail "pkg-config --libs tarvex gives '$libs'"
[ -z "$(pkg-config --print-requires-private tarvex)" ] || fail "tarvex.pc lists private modules"
grep -qw -- "-ltarvex" <<<"$(pkg-config --libs tarvex)" || fail "pkg-config --libs lacks -ltarvex"

mkdir "$work/pc"
# shellcheck disable=SC2046
cc "${host_cflags[@]}" $(pkg-config --cflags tarvex) "$src/examples/ask.c" \
  -o "$work/pc/ask" $(pkg-config --libs tarvex) || fail "the example does not build with pkg-config"
# shellcheck disable=SC2046
cc "${host_cflags[@]}" -std=c11 -Wall -Wextra -Werror -Wpedantic $(pkg-config --cflags tarvex) \
  "$src/examples/tls_upload.c" -o "$work/pc/tls_upload" $(pkg-config --libs tarvex) ||
  fail "examples/tls_upload.c does not build with pkg-config"

# ---------------------------------------------------------------- CMake package
mkdir "$work/host"
cat >"$work/host/CMakeLists.txt" <<CM
cmake_minimum_required(VERSION 3.25)
project(host C)
find_package(tarvex ${pkg_version%%.*} REQUIRED)
add_executable(ask "$src/examples/ask.c")
target_link_libraries(ask PRIVATE tarvex::tarvex)
CM
cmake -S "$work/host" -B "$work/host/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="${host_cflags[*]}" >"$work/host.log" 2>&1 || {
  cat "$work/host.log" >&2
  fail "the example's CMake project does not configure with find_package(tarvex)"
}
cmake --build "$work/host/build" >>"$work/host.log" 2>&1 || {
  cat "$work/host.log" >&2
  fail "the example does not build with find_package(tarvex)"
}

# ---------------------------------------------------------------- runs
token=$RANDOM$RANDOM
start_demo_service "$src" "$work" "$token"

# Each program loads the installed copy (the pkg-config one through the
# library path, the CMake one through the path CMake put into it).
run_ask() {
  local name=$1 out=$2; shift 2
  local loaded
  loaded=$(env "$@" ldd "$work/$name/ask" | sed -n "s/^[[:space:]]*$soname => \([^ ]*\).*/\1/p")
  [ "$loaded" = "$libdir/$soname" ] || fail "the $name build loads $soname from '${loaded:-nowhere}', not $libdir"
  env "$@" timeout 120 "$work/$name/ask" "127.0.0.1:$service_port" >"$out" 2>&1
}

for name in pc host/build; do
  out=$work/${name//\//_}.out
  extra=()
  [ "$name" = pc ] && extra=(LD_LIBRARY_PATH="$libdir")
  status=0
  run_ask "$name" "$out" "${extra[@]}" || status=$?
  cat "$out"
  [ "$status" -eq 0 ] || fail "the $name build of the example ended with $status"
  check_ask_output "$out" "$token" || fail "the $name build did not get both answers"
  # The version of the soname is the library's own version.
  version_text=$(tr -d '\r' <"$out" | sed -n 's/^library: \([0-9][0-9.]*\).*/\1/p')
  case "$version_text" in
    "$so_version" | "$so_version".*) ;;
    *) fail "the library says version '$version_text'; its file is $real_name" ;;
  esac
  [ "$version_text" = "$pkg_version" ] || fail "tarvex.pc says $pkg_version, the library $version_text"
done

# The installed settings file is the one the library reads: with TLS by
# default, the example's queries to the plain HTTP service fail.
cp "$settings" "$work/settings.saved"
printf 'UseSecureConnection = 1\n' >>"$settings"
status=0
run_ask host/build "$work/tls.out" || status=$?
[ "$status" -ne 0 ] || { cat "$work/tls.out"; fail "the settings file beside the library was not read"; }
grep -q "sync status: 0 " "$work/tls.out" && fail "a TLS query to the plain HTTP service succeeded"
cat "$work/tls.out"
cp "$work/settings.saved" "$settings"

# A second install keeps a settings file that is there.
printf 'UseLastIP = 0\n' >>"$settings"
cmake --install "$build" --prefix "$prefix" >"$work/install2.log"
grep -qx 'UseLastIP = 0' "$settings" || fail "a second install overwrote the settings file"

# The second example: a static server list over TLS, from a settings file
# of its own, against the service on port 443 of a loopback address.
stop_demo_service
if [ "$(id -u)" -eq 0 ]; then
  start_tls_demo_service "$src" "$work" "$token"
  status=0
  LD_LIBRARY_PATH="$libdir" timeout 120 "$work/pc/tls_upload" "$tls_dir/demo.ini" "$tls_dir/ca.pem" \
    "$tls_dir/upload.bin" >"$work/tls_upload.out" 2>&1 || status=$?
  cat "$work/tls_upload.out"
  [ "$status" -eq 0 ] || fail "examples/tls_upload.c ended with $status"
  check_tls_upload_output "$work/tls_upload.out" "$token" || fail "examples/tls_upload.c did not do every step"
  stop_demo_service
else
  echo "install test: examples/tls_upload.c not run (listening on port 443 needs root)"
fi

echo "install test: passed ($real_name, soname $soname, version $version_text)"
