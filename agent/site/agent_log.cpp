/*
 * Formats each message into a local buffer before taking the lock, so threads hold the mutex only
 * while writing.
 */
#include "agent_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace site {

void log_line(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    std::fprintf(stderr, "%s\n", text);
}

} // namespace site
