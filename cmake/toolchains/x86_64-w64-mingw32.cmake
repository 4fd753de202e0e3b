# Cross-build for Windows x64 with Debian's mingw-w64 (posix thread model, so
# that std::thread and std::mutex are available). The runtime libraries are
# linked statically: the DLL and the programs need no mingw DLLs beside them,
# and Wine runs them as they are.
#
#   cmake -S . -B build/windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KEO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KEO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KEO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KEO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KEO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread go into each module. -static-libstdc++
# alone is not enough: the driver adds -lpthread after it, which would pick
# libwinpthread-1.dll. Our own import libraries are named by full path, so
# -static does not keep the programs from linking the DLLs we build.
set(KEO_MINGW_STATIC_RUNTIME "-static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${KEO_MINGW_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${KEO_MINGW_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${KEO_MINGW_STATIC_RUNTIME}")

# Header-only host packages the build uses, limited to their own headers.
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/../cross)

# Programs built here run under Wine: test discovery and ctest use it.
find_program(KEO_WINE wine)
if(KEO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KEO_WINE})
endif()
