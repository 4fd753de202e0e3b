# The installed package: the library, its public headers, the reference host,
# keoutil with its manual page and bash completion, a CMake package
# (KEOUtilLib::KEOUtilLib, KEOUtilLib::ReferenceHost) and pkg-config files.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KEO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/KEOUtilLib)

# The exported names are the package's; the build tree keeps its own target
# names and gains aliases under the exported ones, so that a project can take
# the tree as a subdirectory or the installed package alike.
set_target_properties(KEOUtilLib20 PROPERTIES EXPORT_NAME KEOUtilLib)
set_target_properties(TEVReferenceHost PROPERTIES EXPORT_NAME ReferenceHost)
add_library(KEOUtilLib::KEOUtilLib ALIAS KEOUtilLib20)
add_library(KEOUtilLib::ReferenceHost ALIAS TEVReferenceHost)

install(TARGETS KEOUtilLib20 TEVReferenceHost EXPORT KEOUtilLibTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Public headers only: internal/ and platform/ stay in the tree.
set(keo_header_root ${PROJECT_SOURCE_DIR}/source/utils/KEOUtilLib)
file(GLOB keo_public_headers CONFIGURE_DEPENDS ${keo_header_root}/*.h)
file(GLOB keo_host_headers CONFIGURE_DEPENDS ${keo_header_root}/host/*.h)
install(FILES ${keo_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/KEOUtilLib)
install(FILES ${keo_host_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/KEOUtilLib/host)
install(FILES ${PROJECT_SOURCE_DIR}/source/reference_host/TEVReferenceHost.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET keoutil)
  # Finds the installed libraries wherever the prefix is moved.
  file(RELATIVE_PATH keo_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(keoutil PROPERTIES INSTALL_RPATH "$ORIGIN/${keo_bin_to_lib}")
  install(TARGETS keoutil RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  get_target_property(keo_man_page keoutil KEO_MAN_PAGE)
  if(keo_man_page)
    install(FILES ${keo_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  if(NOT WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/source/tools/keoutil/keoutil.bash
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME keoutil)
  endif()
endif()

install(EXPORT KEOUtilLibTargets NAMESPACE KEOUtilLib:: DESTINATION ${KEO_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KEOUtilLibConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KEOUtilLibConfig.cmake INSTALL_DESTINATION ${KEO_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KEOUtilLibConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KEOUtilLibConfig.cmake
  ${PROJECT_BINARY_DIR}/KEOUtilLibConfigVersion.cmake DESTINATION ${KEO_INSTALL_CMAKEDIR})

# pkg-config files find the prefix from where they lie, so that a prefix given
# only at install time (cmake --install --prefix) is the one they name.
file(RELATIVE_PATH KEO_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KEO_PC_TO_PREFIX "${KEO_PC_TO_PREFIX}")
foreach(pc KEOUtilLib KEOUtilLibReferenceHost)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
