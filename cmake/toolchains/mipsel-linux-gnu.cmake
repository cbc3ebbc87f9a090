# Cross build for the controller: 32-bit MIPS, little-endian. By default
# Debian's mipsel-linux-gnu toolchain (g++-mipsel-linux-gnu,
# binutils-mipsel-linux-gnu) with the sysroot scripts/deps/mipsel.sh makes;
# another SDK is one configure line (docs/target.md):
#   cmake --preset mipsel -DKPX_TARGET_TRIPLET=<triplet> -DCMAKE_SYSROOT=<sysroot>
#   or -DCMAKE_CXX_COMPILER=<path>/<triplet>-g++ instead of the triplet.
# Test programs run under qemu-user with the emulator's root (-L), which holds
# the target's loader and run-time libraries; by default the sysroot.
set(KPX_TARGET_TRIPLET mipsel-linux-gnu CACHE STRING
    "Target triplet: the compilers are <triplet>-gcc and <triplet>-g++ unless given by path")
get_filename_component(kpx_source_dir "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(CMAKE_SYSROOT "${kpx_source_dir}/build-sysroot/${KPX_TARGET_TRIPLET}" CACHE PATH
    "Target root the compiler and linker use (headers and libraries besides the compiler's own)")
set(KPX_QEMU_LD_PREFIX "${CMAKE_SYSROOT}" CACHE PATH
    "Target root that qemu loads the dynamic loader and run-time libraries from")
# try_compile projects read this file again: give them the same values.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KPX_TARGET_TRIPLET KPX_QEMU_LD_PREFIX)

set(CMAKE_SYSTEM_NAME Linux)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${KPX_TARGET_TRIPLET}")
# Debian's multiarch directory names (lib/<triplet>); other sysroots use lib/.
set(CMAKE_LIBRARY_ARCHITECTURE ${KPX_TARGET_TRIPLET})
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER ${KPX_TARGET_TRIPLET}-gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER ${KPX_TARGET_TRIPLET}-g++)
  find_program(kpx_target_cxx ${CMAKE_CXX_COMPILER} NO_CACHE)
  if(NOT kpx_target_cxx)
    message(FATAL_ERROR "No ${CMAKE_CXX_COMPILER} on PATH: install Debian's with "
                        "`bash scripts/install-deps.sh mipsel` (as root, or with sudo), "
                        "or name an SDK's compiler with -DCMAKE_CXX_COMPILER=<path>")
  endif()
endif()
if(NOT IS_DIRECTORY "${CMAKE_SYSROOT}")
  message(FATAL_ERROR "No sysroot at ${CMAKE_SYSROOT}: make it with "
                      "`bash scripts/install-deps.sh mipsel` (as root, or with sudo), "
                      "or name an SDK's with -DCMAKE_SYSROOT=<path>")
endif()

# Libraries, headers and packages from the sysroot only, never the build
# machine's; programs (ninja, qemu, readelf) are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (libmodbus for the desk tools) reads the sysroot's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR}
    "${CMAKE_SYSROOT}/usr/lib/${KPX_TARGET_TRIPLET}/pkgconfig:${CMAKE_SYSROOT}/usr/lib/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CMAKE_SYSROOT}")
unset(ENV{PKG_CONFIG_PATH})

# Only the tests need it (cmake/KpxGTest.cmake says so when it is missing): the
# package builds without.
find_program(KPX_QEMU_MIPSEL qemu-${CMAKE_SYSTEM_PROCESSOR})
if(KPX_QEMU_MIPSEL)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KPX_QEMU_MIPSEL} -L ${KPX_QEMU_LD_PREFIX})
endif()
