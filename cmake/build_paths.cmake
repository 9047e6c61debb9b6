# The Windows build names no folder of the machine that built it: the debug
# information of every object records its source, build, dependency and
# compiler folders under short relative names instead (tarvex/...,
# tarvex-build/..., deps/..., toolchain/includeN/...). The export check
# (tests/export) scans the DLL's debug sections for what is left.
if(WIN32)
  set(TARVEX_PREFIX_MAPS "${CMAKE_SOURCE_DIR}=tarvex" "${CMAKE_BINARY_DIR}=tarvex-build")
  if(TARVEX_DEPS_PREFIX)
    list(APPEND TARVEX_PREFIX_MAPS "${TARVEX_DEPS_PREFIX}=deps")
  endif()
  # The compiler's own header folders, as given and as they resolve: the
  # system headers of mingw-w64 are links into another folder, and the
  # compiler records the folder a header resolves to.
  set(seen "")
  set(index 0)
  foreach(dir IN LISTS CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    file(REAL_PATH "${dir}" real)
    set(header_dir "")
    if(EXISTS "${dir}/_mingw.h")
      file(REAL_PATH "${dir}/_mingw.h" header)
      get_filename_component(header_dir "${header}" DIRECTORY)
    endif()
    foreach(d "${dir}" "${real}" ${header_dir})
      if(NOT d IN_LIST seen)
        list(APPEND seen "${d}")
        list(APPEND TARVEX_PREFIX_MAPS "${d}=toolchain/include${index}")
        math(EXPR index "${index} + 1")
      endif()
    endforeach()
  endforeach()
  foreach(map IN LISTS TARVEX_PREFIX_MAPS)
    add_compile_options("-ffile-prefix-map=${map}")
  endforeach()
endif()
