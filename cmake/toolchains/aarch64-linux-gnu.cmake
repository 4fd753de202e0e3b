# Cross-build for 64-bit ARM Linux with Debian's aarch64-linux-gnu compiler
# and Debian's arm64 libraries installed beside the host's through multiarch
# (libicu-dev:arm64 and the like, under /usr/lib/aarch64-linux-gnu). The
# programs run under qemu's user-mode emulator.
#
#   cmake -S . -B build/aarch64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KEO_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${KEO_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KEO_CROSS_TRIPLE}-g++)
# The multiarch library folder: find_library looks in lib/aarch64-linux-gnu
# and never in the host's lib/x86_64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE ${KEO_CROSS_TRIPLE})

# pkg-config reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KEO_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Header-only host packages the build uses, limited to their own headers.
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/../cross)

# The arm64 loader (/lib/ld-linux-aarch64.so.1) and libraries are those of
# the multiarch root, so the emulator needs no -L prefix; test discovery and
# ctest run every program through it.
find_program(KEO_QEMU_AARCH64 qemu-aarch64-static)
if(KEO_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KEO_QEMU_AARCH64})
endif()
