#!/usr/bin/env bash
# Cross-builds the dependency libraries of the Windows DLL (OpenSSL 3.0,
# libevent 2.1.12, jansson 2.14, http-parser 2.9.4) statically with
# mingw-w64 into one prefix, from Debian's source packages.
#
# The prefix lives in a cache folder keyed by the versions and the build
# recipe; when it is complete nothing is fetched or built. A prefix left
# half-built by an interrupted run is removed and built again from scratch.
#
# Prints the prefix on stdout; progress and logs go to stderr.
# Environment: TARVEX_CACHE (default ~/.cache/tarvex), TARVEX_JOBS.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
triple=x86_64-w64-mingw32
cc=$triple-gcc-posix
jobs=${TARVEX_JOBS:-$(nproc)}
toolchain=$root/cmake/mingw-w64.cmake

openssl_series=3.0
libevent_version=2.1.12
jansson_version=2.14
http_parser_version=2.9.4
# Raise when the way the libraries are built changes, so caches rebuild.
recipe=4

# The folders that OpenSSL compiles into itself: its configuration folder
# (openssl.cnf, cert.pem, certs/, ct_log_list.cnf) and its engines and
# modules folders (lib/engines-3, lib/ossl-modules). On the host these must
# lie in a folder that only administrators can write, never in a folder of
# this machine (a path without a drive letter names a folder on the host's
# current drive, which any user may create). All three lie under OpenSSL's
# own Windows installation folder. Configure, run on Linux, takes only a
# path that starts with "/" as absolute and puts the prefix before any
# other --openssldir, so the configuration folder is given relative to the
# prefix. The libraries are installed into the dependency prefix through a
# staging folder; nothing is written to these paths here.
openssl_install_dir="C:/Program Files/OpenSSL"
openssl_config_subdir=ssl
openssl_expected_dirs="ENGINESDIR: \"$openssl_install_dir/lib/engines-3\"
MODULESDIR: \"$openssl_install_dir/lib/ossl-modules\"
OPENSSLDIR: \"$openssl_install_dir/$openssl_config_subdir\""

log() { echo "deps: $*" >&2; }

key_text="openssl=$openssl_series libevent=$libevent_version jansson=$jansson_version"
key_text+=" http-parser=$http_parser_version recipe=$recipe compiler=$($cc -dumpversion)"
key_text+=" openssl-dirs=$openssl_install_dir|$openssl_config_subdir"
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-16)
cache_root=${TARVEX_CACHE:-$HOME/.cache/tarvex}
prefix=$cache_root/win-deps-$key
mkdir -p "$cache_root"

required=(
  lib/libssl.a lib/libcrypto.a include/openssl/ssl.h
  lib/libevent_core.a lib/libevent_extra.a lib/libevent_openssl.a include/event2/event.h
  lib/libjansson.a include/jansson.h
  lib/libhttp_parser.a include/http_parser.h
)

# One build at a time per cache; a second run waits and then finds the
# prefix complete.
. "$root/scripts/deps_cache.sh"
deps_lock "$cache_root/win-deps.lock"
if deps_complete; then
  log "using $prefix"
  echo "$prefix"
  exit 0
fi
deps_begin tarvex-win-deps

# ------------------------------------------------------------------ sources
. "$root/scripts/debian_source.sh"
. "$root/scripts/libevent_build.sh"
log "updating the source index"
debian_source_setup "$work" "$logs"

# Each package in its own call: one missing file on the server must not take
# the others down with it.
fetch() {
  debian_source_fetch "$work/src/$1" "$2" >"$logs/fetch-$1.log" 2>&1
}

fetch_openssl() {
  fetch openssl openssl/bookworm-updates && return 0
  log "openssl/bookworm-updates unavailable, fetching openssl"
  rm -rf "$work/src/openssl"
  fetch openssl openssl
}

log "fetching sources ($(( $(date +%s) - start )) s)"
fetch_openssl & p_openssl=$!
fetch libevent libevent & p_libevent=$!
fetch jansson jansson & p_jansson=$!
fetch http-parser http-parser & p_http=$!
wait $p_openssl || fail_with_log "fetching openssl" "$logs/fetch-openssl.log"
wait $p_libevent || fail_with_log "fetching libevent" "$logs/fetch-libevent.log"
wait $p_jansson || fail_with_log "fetching jansson" "$logs/fetch-jansson.log"
wait $p_http || fail_with_log "fetching http-parser" "$logs/fetch-http-parser.log"

log "sources ready ($(( $(date +%s) - start )) s)"
src_openssl=$(debian_source_dir "$work/src/openssl" "$openssl_series.")
src_libevent=$(debian_source_dir "$work/src/libevent" "$libevent_version")
src_jansson=$(debian_source_dir "$work/src/jansson" "$jansson_version")
src_http=$(debian_source_dir "$work/src/http-parser" "$http_parser_version")

# ------------------------------------------------------------------ builds
cmake_cross() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTARVEX_DEPS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
}

# no-autoload-config: OPENSSL_init_ssl loads no configuration file at all,
# so no openssl.cnf can load a module into the host. no-capieng: the
# CryptoAPI engine is never used (the library reads the system store
# itself) and stays out of the DLL.
build_openssl() {
  cd "$src_openssl"
  ./Configure mingw64 no-shared no-tests no-autoload-config no-capieng --cross-compile-prefix=$triple- \
    CC=gcc-posix CXX=g++-posix --prefix="$openssl_install_dir" \
    --openssldir="$openssl_config_subdir" --libdir=lib
  # Lower priority, so that libevent's serial checks beside it keep a core.
  nice -n 10 make -j"$jobs" build_libs
  local stage=$work/stage-openssl
  # The install puts DESTDIR right before the installation folder, drive
  # letter included.
  make install_dev DESTDIR="$stage/"
  local installed=$stage/$openssl_install_dir
  [ -f "$installed/include/openssl/ssl.h" ] || { echo "no staged OpenSSL in $installed"; return 1; }
  mkdir -p "$prefix/include" "$prefix/lib"
  cp -R "$installed/include/." "$prefix/include/"
  cp "$installed"/lib/*.a "$prefix/lib/"
  # The compiled-in folders are exactly the host's folders named above.
  local dirs
  dirs=$(grep -aoE '(OPENSSLDIR|ENGINESDIR|MODULESDIR): "[^"]*"' "$prefix/lib/libcrypto.a" | sort -u)
  echo "$dirs"
  if [ "$dirs" != "$openssl_expected_dirs" ]; then
    echo "compiled-in folders differ from the expected ones:"
    echo "$openssl_expected_dirs"
    return 1
  fi
}

# libevent's configure step runs about a hundred compile checks one after
# the other, none of which involves OpenSSL (it is only looked up after
# them). So the checks run first without OpenSSL, beside the OpenSSL build;
# once OpenSSL is installed a second configure over the same cache turns it
# on, finds it and reuses every check.

build_libevent_checks() {
  cmake_cross -S "$src_libevent" -B "$work/build-libevent" "${libevent_options[@]}" \
    -DEVENT__DISABLE_OPENSSL=ON
}

build_libevent() {
  cmake_cross -S "$src_libevent" -B "$work/build-libevent" "${libevent_options[@]}" \
    -DEVENT__DISABLE_OPENSSL=OFF -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON
  libevent_build_install "$work/build-libevent"
}

build_jansson() {
  cmake_cross -S "$src_jansson" -B "$work/build-jansson" \
    -DJANSSON_BUILD_SHARED_LIBS=OFF -DJANSSON_WITHOUT_TESTS=ON \
    -DJANSSON_EXAMPLES=OFF -DJANSSON_BUILD_DOCS=OFF
  cmake --build "$work/build-jansson" -j "$jobs"
  cmake --install "$work/build-jansson"
}

# http-parser has no cross build of its own: one file, compiled as Debian
# compiles it (not strict), into a static archive.
build_http_parser() {
  local out=$work/build-http-parser
  mkdir -p "$out" "$prefix/lib" "$prefix/include"
  # Its assertions record the source file's name: relative, not a folder
  # of this machine.
  $cc -O2 -Wall -DHTTP_PARSER_STRICT=0 -fmacro-prefix-map="$src_http/"= \
    -c "$src_http/http_parser.c" -o "$out/http_parser.o"
  $triple-ar rcs "$prefix/lib/libhttp_parser.a" "$out/http_parser.o"
  cp "$src_http/http_parser.h" "$prefix/include/"
}

timed() {
  local name=$1 t0
  t0=$(date +%s)
  # Not in a tested context, so that set -e holds inside the subshell.
  set +e
  (set -e; "build_$name") >"$logs/$name.log" 2>&1
  local rc=$?
  set -e
  [ $rc -eq 0 ] || fail_with_log "building $name" "$logs/$name.log"
  log "$name built in $(( $(date +%s) - t0 )) s"
}

# libevent needs OpenSSL installed first, but not for its checks; the small
# two build beside them.
timed jansson & p_jansson=$!
timed http_parser & p_http=$!
timed libevent_checks & p_checks=$!
timed openssl
wait $p_checks
timed libevent
wait $p_jansson
wait $p_http

deps_finish "$src_openssl" "$src_libevent" "$src_jansson" "$src_http"
