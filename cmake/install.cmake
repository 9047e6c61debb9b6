# What `cmake --install` puts into the prefix (GNUInstallDirs):
#   include/tarvex.h, include/tarvex_result_codes.h    the public header
#   Linux:   lib/libtarvex.so.2.2.2, libtarvex.so.2 (the soname), libtarvex.so
#   Windows: bin/tarvex.dll (stripped) with bin/tarvex.dll.debug, lib/libtarvex.dll.a
#            (import library), lib/tarvex.def
#   beside the library: the settings file, every key commented out
#   lib/pkgconfig/tarvex.pc, lib/cmake/tarvex/ (find_package: tarvex::tarvex)
include(CMakePackageConfigHelpers)

set(TARVEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarvex)
set(TARVEX_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS tarvex EXPORT tarvexTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/tarvex.h ${CMAKE_SOURCE_DIR}/include/tarvex_result_codes.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  install(FILES ${TARVEX_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # The installed DLL is stripped; its debug information lies beside it in
  # tarvex.dll.debug, which the DLL names (a debug link), so a debugger
  # that finds the DLL finds it too.
  install(CODE "
    set(bin_dir \"${CMAKE_INSTALL_BINDIR}\")
    if(NOT IS_ABSOLUTE \"\${bin_dir}\")
      set(bin_dir \"\${CMAKE_INSTALL_PREFIX}/\${bin_dir}\")
    endif()
    set(dll \"\$ENV{DESTDIR}\${bin_dir}/tarvex.dll\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"\${dll}\" \"\${dll}.debug\"
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"the debug information of \${dll} could not be copied out\")
    endif()
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-all \"--add-gnu-debuglink=\${dll}.debug\" \"\${dll}\"
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"\${dll} could not be stripped\")
    endif()
    message(STATUS \"Stripped: \${dll} (debug information in \${dll}.debug)\")
  ")
endif()

# The library reads its settings file beside itself: its own file name
# (on Linux without the version after ".so") with the last extension
# replaced by "ini". So the file lies in the library's folder under that
# name (libtarvex.ini for libtarvex.so.2.2.2, tarvex.ini for tarvex.dll). The example has every
# key commented out, so it changes nothing until a line is taken in; an
# existing settings file is never overwritten.
if(WIN32)
  set(TARVEX_LIBRARY_FILE_NAME tarvex.dll)
  set(TARVEX_SETTINGS_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(TARVEX_LIBRARY_FILE_NAME ${CMAKE_SHARED_LIBRARY_PREFIX}tarvex${CMAKE_SHARED_LIBRARY_SUFFIX})
  set(TARVEX_SETTINGS_DIR ${CMAKE_INSTALL_LIBDIR})
endif()
string(REGEX REPLACE "\\.[^.]*$" ".ini" TARVEX_SETTINGS_FILE_NAME ${TARVEX_LIBRARY_FILE_NAME})
install(CODE "
  set(settings_dir \"${TARVEX_SETTINGS_DIR}\")
  if(NOT IS_ABSOLUTE \"\${settings_dir}\")
    set(settings_dir \"\${CMAKE_INSTALL_PREFIX}/\${settings_dir}\")
  endif()
  if(EXISTS \"\$ENV{DESTDIR}\${settings_dir}/${TARVEX_SETTINGS_FILE_NAME}\")
    message(STATUS \"Kept: \$ENV{DESTDIR}\${settings_dir}/${TARVEX_SETTINGS_FILE_NAME}\")
  else()
    file(INSTALL DESTINATION \"\${settings_dir}\" TYPE FILE
      RENAME \"${TARVEX_SETTINGS_FILE_NAME}\" FILES \"${CMAKE_SOURCE_DIR}/cmake/settings.ini.example\")
  endif()
")

# pkg-config. Only the shared library is installed, and it is linked
# against its own dependencies (the DLL holds them): a host names only
# -ltarvex and needs no dependency's development files, so tarvex.pc lists
# none of them.
# The prefix is the one of the install step (cmake --install --prefix), so
# the file is written when it is installed.
install(CODE "
  set(TARVEX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(TARVEX_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(TARVEX_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  foreach(var TARVEX_PC_LIBDIR TARVEX_PC_INCLUDEDIR)
    if(NOT IS_ABSOLUTE \"\${\${var}}\")
      set(\${var} \"\\\${prefix}/\${\${var}}\")
    endif()
  endforeach()
  set(TARVEX_PC_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/tarvex.pc.in\" \"${CMAKE_BINARY_DIR}/pkgconfig/tarvex.pc\" @ONLY)
  set(pc_dir \"${TARVEX_PKGCONFIG_DIR}\")
  if(NOT IS_ABSOLUTE \"\${pc_dir}\")
    set(pc_dir \"\${CMAKE_INSTALL_PREFIX}/\${pc_dir}\")
  endif()
  file(INSTALL DESTINATION \"\${pc_dir}\" TYPE FILE FILES \"${CMAKE_BINARY_DIR}/pkgconfig/tarvex.pc\")
")

# The CMake package: find_package(tarvex) gives the imported target
# tarvex::tarvex; a version of the same major number matches.
install(EXPORT tarvexTargets NAMESPACE tarvex:: DESTINATION ${TARVEX_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/tarvexConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/tarvexConfig.cmake INSTALL_DESTINATION ${TARVEX_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/tarvexConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/tarvexConfig.cmake ${CMAKE_BINARY_DIR}/cmake/tarvexConfigVersion.cmake
  DESTINATION ${TARVEX_CMAKE_DIR})
