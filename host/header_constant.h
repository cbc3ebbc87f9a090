// Constants defined in headers, for code that compiles as C++11, 14 and 17
// (the plug-in's, KPX_PLUGIN_CXX_STANDARD). From C++17 on an inline variable:
// one object for the program. Before, a const of internal linkage: the same
// value, and a copy in each translation unit that takes its address.
#pragma once

#if __cplusplus >= 201703L
#define KPX_HEADER_CONSTANT inline constexpr
#else
#define KPX_HEADER_CONSTANT constexpr
#endif
