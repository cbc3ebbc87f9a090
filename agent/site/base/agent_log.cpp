/*
 * Writes each message as one line to stderr, with formatting and time stamp done before taking the
 * mutex that guards the write. Text beyond 1023 characters is cut.
 */
#include "base/agent_log.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "base/local_time_text.h"

namespace site {

namespace {
// Atomic because log_line may read it on several threads.
std::atomic<bool> log_time{true};
} // namespace

void set_log_time(bool on) { log_time = on; }

void log_line(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const std::string stamp =
        log_time ? iso8601_local_ms(std::chrono::system_clock::now()) + " " : std::string();
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    std::fprintf(stderr, "%s%s\n", stamp.c_str(), text);
}

} // namespace site
