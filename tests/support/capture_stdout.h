// Runs a callable with standard output captured; returns what it printed.
#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

template <typename F>
std::string capture_stdout(F&& body) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    try {
        body();
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}
