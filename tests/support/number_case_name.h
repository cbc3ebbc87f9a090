// A test case's name for an integer parameter: gtest takes letters, digits and
// underscores only, so -851 is "minus_851".
#pragma once

#include <string>

#include <gtest/gtest.h>

inline std::string number_case_name(const ::testing::TestParamInfo<int>& info) {
    const long long value = info.param;
    return value < 0 ? "minus_" + std::to_string(-value) : std::to_string(value);
}
