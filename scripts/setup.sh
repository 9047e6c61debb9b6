#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the peers, the
# demo and the Windows cross build need. Idempotent: when everything is
# there it only asks dpkg and returns.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config python3
  libevent-dev libssl-dev libjansson-dev libhttp-parser-dev zlib1g-dev
  # proxy authentication: GSSAPI (MIT krb5) and its NTLM mechanism
  libkrb5-dev libgssapi-krb5-2 gss-ntlmssp
  # the system trust store that the library imports on posix
  ca-certificates
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev binutils
  # fuzz targets: clang with libFuzzer and its sanitizer runtimes
  clang libclang-rt-14-dev
  # test peers
  dnsmasq-base squid nginx-light
  # proxy authentication peers: a Kerberos realm on loopback, kinit, and
  # GSSAPI for the tests' own NTLM and Kerberos proxy
  krb5-kdc krb5-admin-server krb5-user python3-gssapi
  # benchmarks: the peers we measure against, the load limit and the plot
  libcurl4-openssl-dev wrk gnuplot-nox
  # Windows cross build and its test runner
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine64 dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_opts=(-y -q --no-install-recommends -o DPkg::Lock::Timeout=600)
if ! apt-get install "${apt_opts[@]}" "${missing[@]}"; then
  apt-get update -q -o DPkg::Lock::Timeout=600
  apt-get install "${apt_opts[@]}" "${missing[@]}"
fi
