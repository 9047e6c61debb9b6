# The libevent build steps that the dependency scripts share. Sourced by them.
#
#   libevent_options                 the CMake options of every build: static
#                                    archives, no tests, samples or benchmarks
#   libevent_build_install BUILD     builds and installs the configured build
#                                    folder BUILD with $jobs jobs, once its
#                                    configuration has found OpenSSL

libevent_options=(
  -DEVENT__LIBRARY_TYPE=STATIC -DEVENT__DISABLE_TESTS=ON -DEVENT__DISABLE_REGRESS=ON
  -DEVENT__DISABLE_SAMPLES=ON -DEVENT__DISABLE_BENCHMARK=ON
)

libevent_build_install() {
  local build=$1
  grep -q '^#define EVENT__HAVE_OPENSSL 1' "$build/include/event2/event-config.h" || {
    echo "libevent was configured without OpenSSL" >&2; return 1; }
  cmake --build "$build" -j "$jobs" || return 1
  cmake --install "$build"
}
