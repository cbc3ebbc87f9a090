# GoogleTest for the test suites. A native build uses Debian's packaged build;
# a cross build compiles Debian's googletest sources (package googletest) for
# the target, since the packaged libraries exist for the host only, and so does
# a build with the earlier string ABI (KPX_CXX11_STRING_ABI=OFF), since
# GoogleTest's API carries std::string.
if(CMAKE_CROSSCOMPILING OR NOT KPX_CXX11_STRING_ABI)
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(FATAL_ERROR "The cross build's tests run under qemu-${CMAKE_SYSTEM_PROCESSOR}, which is "
                        "not installed: `bash scripts/install-deps.sh mipsel` (as root, or with "
                        "sudo) installs it; or configure with -DKPX_BUILD_TESTS=OFF")
  endif()
  set(KPX_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
      "GoogleTest sources compiled for the target in cross builds")
  if(NOT EXISTS ${KPX_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${KPX_GOOGLETEST_SOURCE_DIR} "
                        "(install Debian's googletest package: `bash scripts/install-deps.sh mipsel`)")
  endif()
  set(INSTALL_GTEST OFF)
  set(BUILD_GMOCK ON)
  # SYSTEM: GoogleTest's headers do not take part in our warnings-as-errors.
  add_subdirectory(${KPX_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest
                   EXCLUDE_FROM_ALL SYSTEM)
  # The same GTest:: names as Debian's package config (these sources define them too).
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# Whole test programs of these suites also run under valgrind memcheck. Not
# tests/elf: its load test replaces operator new to count, as memcheck does.
option(KPX_MEMCHECK "Also run test programs whole under valgrind memcheck (label memcheck)" OFF)
set(KPX_MEMCHECK_SUITES "plugin" CACHE STRING
    "Folders under tests/ whose programs memcheck runs (they load the plug-in)")
if(KPX_MEMCHECK)
  find_program(KPX_VALGRIND valgrind REQUIRED)
  # GoogleTest prints a parameter without a printer as its raw bytes, padding
  # included; that is the test framework's reading, not the code under test.
  set(KPX_MEMCHECK_SUPPRESSIONS ${CMAKE_BINARY_DIR}/kpx-memcheck.supp)
  file(WRITE ${KPX_MEMCHECK_SUPPRESSIONS} "")
  foreach(kind Value4 Value8 Cond)
    file(APPEND ${KPX_MEMCHECK_SUPPRESSIONS}
         "{\n  gtest-prints-parameter-bytes-${kind}\n  Memcheck:${kind}\n  ...\n"
         "  fun:*PrintByteSegmentInObjectTo*\n}\n")
  endforeach()
  # What the memcheck run needs built, and nothing else.
  add_custom_target(kpx_memcheck_programs)
endif()

# kpx_test(NAME SOURCES...): a GoogleTest executable registered with CTest, one
# test per case, labelled with its folder under tests/ (plugin, agent, elf, ...).
# In a cross build the cases run under CMAKE_CROSSCOMPILING_EMULATOR.
function(kpx_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  kpx_warnings(${name})

  file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" suite "${where}")
  if(suite STREQUAL "" OR suite MATCHES "^\\.\\.")
    set(suite tests)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES LABELS ${suite} TIMEOUT 300)

  if(KPX_MEMCHECK AND suite IN_LIST KPX_MEMCHECK_SUITES)
    add_test(NAME ${name}.memcheck
             COMMAND ${KPX_VALGRIND} --tool=memcheck --error-exitcode=99 --leak-check=full
                     --show-leak-kinds=definite,indirect,possible
                     --errors-for-leak-kinds=definite,indirect,possible
                     --suppressions=${KPX_MEMCHECK_SUPPRESSIONS} --num-callers=30
                     $<TARGET_FILE:${name}>)
    set_tests_properties(${name}.memcheck PROPERTIES LABELS memcheck TIMEOUT 900)
    add_dependencies(kpx_memcheck_programs ${name})
  endif()
endfunction()
