# The dependency libraries as one interface target, tarvex_deps.
# Natively they come from Debian's packages through pkg-config; in the
# Windows cross build from the static prefix that scripts/windows builds
# (TARVEX_DEPS_PREFIX), linked statically with the system DLLs they need.
add_library(tarvex_deps INTERFACE)

if(WIN32)
  if(NOT TARVEX_DEPS_PREFIX)
    message(FATAL_ERROR "TARVEX_DEPS_PREFIX must name the cross-built dependency prefix")
  endif()
  target_include_directories(tarvex_deps INTERFACE ${TARVEX_DEPS_PREFIX}/include)
  target_link_directories(tarvex_deps INTERFACE ${TARVEX_DEPS_PREFIX}/lib)
  target_link_libraries(tarvex_deps INTERFACE
    event_openssl event_extra event_core ssl crypto jansson http_parser z
    ws2_32 iphlpapi crypt32 secur32 advapi32 winmm bcrypt user32 gdi32 shell32)
else()
  find_package(PkgConfig REQUIRED)
  # Every pkg-config module goes through tarvex_pkg_modules, which also
  # lists it in TARVEX_PKGCONFIG_MODULES: tarvex.pc names them all for a
  # static link (Requires.private).
  set(TARVEX_PKGCONFIG_MODULES)
  macro(tarvex_pkg_modules prefix)
    pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${ARGN})
    list(APPEND TARVEX_PKGCONFIG_MODULES ${ARGN})
  endmacro()
  tarvex_pkg_modules(DEP_EVENT
    libevent_core libevent_extra libevent_openssl libevent_pthreads)
  tarvex_pkg_modules(DEP_SSL libssl libcrypto)
  tarvex_pkg_modules(DEP_JANSSON jansson)
  tarvex_pkg_modules(DEP_ZLIB zlib)
  # The security packages of proxy authentication: MIT krb5's GSSAPI
  # (Kerberos, SPNEGO; gss-ntlmssp plugs NTLM into it at run time).
  tarvex_pkg_modules(DEP_GSSAPI krb5-gssapi)
  find_library(HTTP_PARSER_LIB NAMES http_parser REQUIRED)
  find_path(HTTP_PARSER_INCLUDE http_parser.h REQUIRED)
  find_package(Threads REQUIRED)
  target_include_directories(tarvex_deps INTERFACE ${HTTP_PARSER_INCLUDE})
  target_link_libraries(tarvex_deps INTERFACE
    PkgConfig::DEP_EVENT PkgConfig::DEP_SSL PkgConfig::DEP_JANSSON PkgConfig::DEP_ZLIB
    PkgConfig::DEP_GSSAPI
    ${HTTP_PARSER_LIB} Threads::Threads ${CMAKE_DL_LIBS})
endif()
