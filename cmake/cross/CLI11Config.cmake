# CLI11 for cross builds: the host's header-only package, but only its own
# folder of headers (CLI/), never the rest of the host's /usr/include, whose C
# library headers would shadow the target's. The toolchain file points
# CLI11_DIR here.
if(NOT TARGET CLI11::CLI11)
  set(KEO_HOST_CLI11_HEADERS /usr/include/CLI CACHE PATH "The host's CLI11 headers")
  if(NOT EXISTS ${KEO_HOST_CLI11_HEADERS}/CLI.hpp)
    set(CLI11_FOUND FALSE)
    set(CLI11_NOT_FOUND_MESSAGE "no CLI.hpp in ${KEO_HOST_CLI11_HEADERS} (libcli11-dev)")
    return()
  endif()
  set(_keo_cli11_root ${CMAKE_BINARY_DIR}/cross-include/cli11)
  file(MAKE_DIRECTORY ${_keo_cli11_root})
  file(CREATE_LINK ${KEO_HOST_CLI11_HEADERS} ${_keo_cli11_root}/CLI SYMBOLIC)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_keo_cli11_root})
endif()
set(CLI11_FOUND TRUE)
