// What the plug-in's code calls where the direct form would need a newer C++
// library than an agent built with the pre-C++11 std::string ABI may have (GCC
// 4.8's: GLIBCXX_3.4.19). With the C++11 string ABI (GCC 5 or later) each is the
// direct form itself, so that build's code is as before.
#pragma once

#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#if !defined(_GLIBCXX_USE_CXX11_ABI) || _GLIBCXX_USE_CXX11_ABI
#define KPX_RUNTIME_DIRECT 1
#else
#define KPX_RUNTIME_DIRECT 0
#endif

namespace runtime_compat {

// An exception's message. The standard exceptions' const char* constructors came
// with GCC 5 (GLIBCXX_3.4.21); their std::string ones are as old as libstdc++.
#if KPX_RUNTIME_DIRECT
inline const char* exception_message(const char* text) { return text; }
#else
inline std::string exception_message(const char* text) { return std::string(text); }
#endif

// boost::posix_time::second_clock::local_time(). Boost's conversion throws its
// error as std::runtime_error("..."), the const char* constructor; this one does
// the same conversion and throws the same error through a std::string.
inline boost::posix_time::ptime local_time() {
#if KPX_RUNTIME_DIRECT
    return boost::posix_time::second_clock::local_time();
#else
    std::time_t now = std::time(nullptr);
    std::tm local;
    if (!localtime_r(&now, &local)) {
        throw std::runtime_error(std::string("could not convert calendar time to local time"));
    }
    const boost::gregorian::date day(
        static_cast<boost::gregorian::greg_year::value_type>(local.tm_year + 1900),
        static_cast<boost::gregorian::greg_month::value_type>(local.tm_mon + 1),
        static_cast<boost::gregorian::greg_day::value_type>(local.tm_mday));
    return boost::posix_time::ptime(
        day, boost::posix_time::time_duration(local.tm_hour, local.tm_min, local.tm_sec));
#endif
}

} // namespace runtime_compat
