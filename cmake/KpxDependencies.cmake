# JsonCpp: the plug-in needs its headers only (its symbols bind to the agent's
# process at load time); the agent links the library itself.
find_path(KPX_JSONCPP_INCLUDE_DIR json/value.h PATH_SUFFIXES jsoncpp REQUIRED)
find_library(KPX_JSONCPP_LIBRARY NAMES jsoncpp REQUIRED)

add_library(kpx_jsoncpp_headers INTERFACE)
target_include_directories(kpx_jsoncpp_headers SYSTEM INTERFACE ${KPX_JSONCPP_INCLUDE_DIR})

add_library(kpx_jsoncpp INTERFACE)
target_link_libraries(kpx_jsoncpp INTERFACE kpx_jsoncpp_headers ${KPX_JSONCPP_LIBRARY})

# Boost.Date_Time's posix_time is used from its headers alone.
find_path(KPX_BOOST_INCLUDE_DIR boost/date_time/posix_time/posix_time_types.hpp REQUIRED)
add_library(kpx_boost_date_time INTERFACE)
target_include_directories(kpx_boost_date_time SYSTEM INTERFACE ${KPX_BOOST_INCLUDE_DIR})
