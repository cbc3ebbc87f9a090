# Where a missing library comes from, said in the configure error: a cross
# build searches the target's sysroot alone, which scripts/deps/mipsel.sh makes;
# the desk build uses Debian's packages.
if(CMAKE_CROSSCOMPILING)
  string(CONCAT kpx_missing_hint
      "a cross build looks in the sysroot ${CMAKE_SYSROOT} alone. Make it with "
      "`bash scripts/install-deps.sh mipsel` (as root, or with sudo), or give an SDK's "
      "sysroot with -DCMAKE_SYSROOT=...; then configure again.")
else()
  string(CONCAT kpx_missing_hint
      "install the desk's packages with `bash scripts/install-deps.sh native` "
      "(as root, or with sudo); then configure again.")
endif()
# kpx_require(VAR WHAT): stops the configure naming WHAT and the install command.
function(kpx_require var what)
  if(NOT ${var})
    message(FATAL_ERROR "${what} not found (${var}): ${kpx_missing_hint}")
  endif()
endfunction()

# JsonCpp: the plug-in needs its headers only (its symbols bind to the agent's
# process at load time); the agent links the library itself.
add_library(kpx_jsoncpp_headers INTERFACE)
add_library(kpx_jsoncpp INTERFACE)
if(KPX_CXX11_STRING_ABI)
  find_path(KPX_JSONCPP_INCLUDE_DIR json/value.h PATH_SUFFIXES jsoncpp)
  kpx_require(KPX_JSONCPP_INCLUDE_DIR "JsonCpp's headers (json/value.h, package libjsoncpp-dev)")
  find_library(KPX_JSONCPP_LIBRARY NAMES jsoncpp)
  kpx_require(KPX_JSONCPP_LIBRARY "JsonCpp's library (libjsoncpp.so, package libjsoncpp-dev)")
  target_link_libraries(kpx_jsoncpp INTERFACE kpx_jsoncpp_headers ${KPX_JSONCPP_LIBRARY})
else()
  # Debian's libjsoncpp has the C++11 string ABI in every function that takes or
  # returns std::string: with the earlier ABI the agent's JsonCpp is compiled
  # here, from Debian's sources of the same version as its headers.
  set(KPX_JSONCPP_SOURCE_DIR /usr/src/libjsoncpp CACHE PATH
      "JsonCpp's sources, compiled with the earlier string ABI (KPX_CXX11_STRING_ABI=OFF)")
  if(NOT EXISTS ${KPX_JSONCPP_SOURCE_DIR}/src/lib_json/json_value.cpp)
    message(FATAL_ERROR "No JsonCpp sources in ${KPX_JSONCPP_SOURCE_DIR}, which "
                        "KPX_CXX11_STRING_ABI=OFF compiles: `bash scripts/install-deps.sh "
                        "jsoncpp-source` (as root, or with sudo) unpacks Debian's there")
  endif()
  set(KPX_JSONCPP_INCLUDE_DIR ${KPX_JSONCPP_SOURCE_DIR}/include)
  set(kpx_json_src ${KPX_JSONCPP_SOURCE_DIR}/src/lib_json)
  add_library(kpx_jsoncpp_library SHARED
    ${kpx_json_src}/json_reader.cpp ${kpx_json_src}/json_value.cpp ${kpx_json_src}/json_writer.cpp)
  target_include_directories(kpx_jsoncpp_library PRIVATE ${KPX_JSONCPP_INCLUDE_DIR} ${kpx_json_src})
  target_compile_definitions(kpx_jsoncpp_library PRIVATE JSON_DLL_BUILD)
  # As Debian builds it: libjsoncpp.so.25, every definition exported.
  set_target_properties(kpx_jsoncpp_library PROPERTIES
    OUTPUT_NAME jsoncpp SOVERSION 25 LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/jsoncpp)
  set(KPX_JSONCPP_LIBRARY $<TARGET_FILE:kpx_jsoncpp_library>)
  target_link_libraries(kpx_jsoncpp INTERFACE kpx_jsoncpp_headers kpx_jsoncpp_library)
endif()
target_include_directories(kpx_jsoncpp_headers SYSTEM INTERFACE ${KPX_JSONCPP_INCLUDE_DIR})

# Boost.Date_Time's posix_time is used from its headers alone.
find_path(KPX_BOOST_INCLUDE_DIR boost/date_time/posix_time/posix_time_types.hpp)
kpx_require(KPX_BOOST_INCLUDE_DIR
            "Boost.Date_Time's headers (boost/date_time/posix_time/posix_time_types.hpp)")
add_library(kpx_boost_date_time INTERFACE)
target_include_directories(kpx_boost_date_time SYSTEM INTERFACE ${KPX_BOOST_INCLUDE_DIR})
