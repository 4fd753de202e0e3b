# cmake -DBUILD_DIR=... -DPREFIX=... [-DCONFIG=...] -P Install.cmake
# A fresh prefix each run, so that nothing left from an earlier install hides
# a file the install no longer puts there.
file(REMOVE_RECURSE ${PREFIX})
set(config_args "")
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} ${config_args}
  OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
