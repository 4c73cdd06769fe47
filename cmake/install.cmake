# What `cmake --install` puts under the prefix: the header, the library (on Windows the DLL, its
# import libraries for MinGW and for MSVC and its .def file), the command-line client, a pkg-config file, a CMake package
# giving the imported target inetcall::inetcall, and the README, the license and docs/. The tests,
# the test kit and the benchmarks install nothing.
include(CMakePackageConfigHelpers)

set(INETCALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/inetcall)

install(TARGETS inetcall EXPORT inetcallTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/inetcall.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  # inetcall.lib, the import library for MSVC (and clang-cl, lld-link), made from the export list;
  # any other toolchain makes its own from the .def file.
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "the import library for MSVC needs the toolchain's dlltool")
  endif()
  set(INETCALL_MSVC_LIB ${CMAKE_CURRENT_BINARY_DIR}/inetcall.lib)
  # Made in its folder by its bare name, with a fixed prefix for the member names: the archive's
  # symbols and members name no build folder, so every build makes the same bytes.
  add_custom_command(OUTPUT ${INETCALL_MSVC_LIB}
    COMMAND ${CMAKE_DLLTOOL} --machine i386:x86-64 --input-def ${CMAKE_CURRENT_SOURCE_DIR}/src/exports.def
      --dllname inetcall.dll --output-lib inetcall.lib --temp-prefix inetcall --deterministic-libraries
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/exports.def VERBATIM)
  add_custom_target(inetcall_msvc_lib ALL DEPENDS ${INETCALL_MSVC_LIB})
  install(FILES ${INETCALL_MSVC_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES src/exports.def DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME inetcall.def)
endif()

install(EXPORT inetcallTargets NAMESPACE inetcall:: DESTINATION ${INETCALL_CMAKE_DIR})
configure_package_config_file(cmake/inetcallConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/inetcallConfig.cmake INSTALL_DESTINATION ${INETCALL_CMAKE_DIR})
# Before 1.0 a minor release may change the interface.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/inetcallConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/inetcallConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/inetcallConfigVersion.cmake DESTINATION ${INETCALL_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so an installed tree can be moved or unpacked
# anywhere.
set(INETCALL_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH INETCALL_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
file(RELATIVE_PATH INETCALL_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
file(RELATIVE_PATH INETCALL_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
string(REGEX REPLACE "/$" "" INETCALL_PC_PREFIX "${INETCALL_PC_PREFIX}")
configure_file(cmake/inetcall.pc.in ${CMAKE_CURRENT_BINARY_DIR}/inetcall.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/inetcall.pc DESTINATION ${INETCALL_PC_DIR})

# The README, the license and the reference pages, laid out as in the source tree so that the
# README's links into docs/ hold.
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
