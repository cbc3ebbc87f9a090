# Cross build for the controller: 32-bit MIPS, little-endian, Debian's
# mipsel-linux-gnu toolchain (g++-mipsel-linux-gnu, binutils-mipsel-linux-gnu).
#
# Target libraries come from Debian multiarch (libjsoncpp-dev:mipsel under
# /usr/lib/mipsel-linux-gnu); headers that are the same on every architecture
# (Boost, JsonCpp) are shared with the host under /usr/include. Test programs
# run under qemu-user: the emulator's -L prefix supplies the target's loader,
# C and C++ run-time; anything it lacks falls through to the multiarch paths.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)

set(KPX_TARGET_TRIPLET mipsel-linux-gnu)
set(CMAKE_C_COMPILER ${KPX_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KPX_TARGET_TRIPLET}-g++)

# The cross toolchain's own tree first, then the multiarch system; programs
# (ninja, qemu, readelf) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${KPX_TARGET_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(KPX_QEMU_LD_PREFIX /usr/${KPX_TARGET_TRIPLET} CACHE PATH
    "Target root that qemu-mipsel loads the dynamic loader and run-time libraries from")
find_program(KPX_QEMU_MIPSEL qemu-mipsel REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KPX_QEMU_MIPSEL} -L ${KPX_QEMU_LD_PREFIX})
