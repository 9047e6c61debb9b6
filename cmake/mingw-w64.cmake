# Cross build for 64-bit Windows with mingw-w64 (posix thread model).
# The dependency prefix built by scripts/windows/deps.sh is searched beside
# the compiler's own root; pass it as TARVEX_DEPS_PREFIX (a cache variable
# or the environment variable of the same name).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARVEX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARVEX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARVEX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARVEX_MINGW_TRIPLE}-windres)

if(NOT TARVEX_DEPS_PREFIX AND DEFINED ENV{TARVEX_DEPS_PREFIX})
  set(TARVEX_DEPS_PREFIX $ENV{TARVEX_DEPS_PREFIX})
endif()
# Try-compile projects read this file again; hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARVEX_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${TARVEX_MINGW_TRIPLE})
if(TARVEX_DEPS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TARVEX_DEPS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
