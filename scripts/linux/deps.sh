#!/usr/bin/env bash
# Builds the library's private copy of the event library (libevent 2.1.12
# from Debian's source package, with Debian's patches) for the native Linux
# build: static archives compiled with -fPIC and hidden symbols, so that
# libtarvex.so carries its own copy, exports none of it and never shares the
# event library's state (log and fatal callbacks, globals) with a host that
# loads another libevent.
#
# The prefix lives in a cache folder keyed by the version and the build
# recipe; when it is complete nothing is fetched or built. CMake runs this
# script when it configures a native build (cmake/dependencies.cmake).
#
# Prints the prefix on stdout; progress and logs go to stderr.
# Environment: TARVEX_CACHE (default ~/.cache/tarvex), TARVEX_JOBS.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${TARVEX_JOBS:-$(nproc)}
cc=${CC:-gcc}
libevent_version=2.1.12
# Raise when the way the library is built changes, so caches rebuild.
recipe=1

log() { echo "linux-deps: $*" >&2; }

key_text="libevent=$libevent_version recipe=$recipe compiler=$($cc -dumpfullversion 2>/dev/null || $cc -dumpversion)"
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-16)
cache_root=${TARVEX_CACHE:-$HOME/.cache/tarvex}
prefix=$cache_root/linux-deps-$key
mkdir -p "$cache_root"

required=(
  lib/libevent_core.a lib/libevent_extra.a lib/libevent_openssl.a lib/libevent_pthreads.a
  include/event2/event.h include/event2/event-config.h
)

. "$root/scripts/deps_cache.sh"
deps_lock "$cache_root/linux-deps.lock"
if deps_complete; then
  echo "$prefix"
  exit 0
fi
deps_begin tarvex-linux-deps

. "$root/scripts/debian_source.sh"
. "$root/scripts/libevent_build.sh"
log "updating the source index"
debian_source_setup "$work" "$logs"
log "fetching libevent"
debian_source_fetch "$work/src" libevent >"$logs/fetch.log" 2>&1 || fail_with_log "fetching libevent" "$logs/fetch.log"
src=$(debian_source_dir "$work/src" "$libevent_version")

# Position-independent static archives with every symbol hidden: linked into
# libtarvex.so they stay internal to it (its export list names only the
# library's own functions, and export_check verifies that).
build() {
  cmake -G Ninja -S "$src" -B "$work/build" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DCMAKE_C_FLAGS="-fPIC -fvisibility=hidden -g -fmacro-prefix-map=$src/=" \
    "${libevent_options[@]}" -DEVENT__DISABLE_OPENSSL=OFF
  libevent_build_install "$work/build"
}
(set -e; build) >"$logs/build.log" 2>&1 || fail_with_log "building libevent" "$logs/build.log"

deps_finish "$src"
