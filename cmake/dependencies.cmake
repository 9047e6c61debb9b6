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
  # The event library is the library's private copy (scripts/linux/deps.sh:
  # static, position-independent, every symbol hidden), never the system's
  # shared one: its log and fatal callbacks and its globals are then the
  # library's own, and a host that uses another libevent is not mixed up
  # with it. Built once into the dependency cache, then reused.
  if(NOT TARVEX_EVENT_PREFIX)
    execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/linux/deps.sh
      OUTPUT_VARIABLE TARVEX_EVENT_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE event_rc)
    if(NOT event_rc EQUAL 0 OR NOT EXISTS "${TARVEX_EVENT_PREFIX}/include/event2/event.h")
      message(FATAL_ERROR "scripts/linux/deps.sh could not build the private libevent")
    endif()
  endif()
  add_library(tarvex_event INTERFACE)
  target_include_directories(tarvex_event SYSTEM BEFORE INTERFACE ${TARVEX_EVENT_PREFIX}/include)
  foreach(part openssl extra pthreads core)
    target_link_libraries(tarvex_event INTERFACE ${TARVEX_EVENT_PREFIX}/lib/libevent_${part}.a)
  endforeach()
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
    tarvex_event PkgConfig::DEP_SSL PkgConfig::DEP_JANSSON PkgConfig::DEP_ZLIB
    PkgConfig::DEP_GSSAPI
    ${HTTP_PARSER_LIB} Threads::Threads ${CMAKE_DL_LIBS})
endif()
