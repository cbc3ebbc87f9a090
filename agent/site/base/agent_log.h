// The agent's own lines for a person, on standard error (standard output belongs
// to the plug-in). One call, one line; lines of different threads never mix. Each
// line starts with the local time to the millisecond, unless switched off (for a
// journal that stamps lines itself).
#pragma once

namespace site {

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Before the first line; the default is on.
void set_log_time(bool on);

} // namespace site
