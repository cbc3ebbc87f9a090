# GoogleTest for the test suites: Debian's packaged build.
find_package(GTest REQUIRED)
include(GoogleTest)

# kpx_test(NAME SOURCES...): a GoogleTest executable registered with CTest.
function(kpx_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  kpx_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()
