// The agent's own lines for a person, on standard error (standard output belongs
// to the plug-in). One call, one line; lines of different threads never mix.
#pragma once

namespace site {

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace site
