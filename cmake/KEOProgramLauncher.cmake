# keo_program_launcher(VAR PROGRAM NAME): in VAR, the command that starts
# PROGRAM from a script (help2man, the test scripts): PROGRAM itself, or in a
# cross build for another Unix a launcher NAME in the current binary folder
# that runs it under the toolchain's emulator, so that scripts need no
# emulator of their own. PROGRAM may be a generator expression.
function(keo_program_launcher var program name)
  if(CMAKE_CROSSCOMPILING AND UNIX AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(launcher ${CMAKE_CURRENT_BINARY_DIR}/emulated/${name})
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "\" \"" emulator)
    file(GENERATE OUTPUT ${launcher}
      CONTENT "#!/bin/sh\nexec \"${emulator}\" \"${program}\" \"$@\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                       WORLD_READ WORLD_EXECUTE)
    set(${var} ${launcher} PARENT_SCOPE)
  else()
    set(${var} ${program} PARENT_SCOPE)
  endif()
endfunction()
