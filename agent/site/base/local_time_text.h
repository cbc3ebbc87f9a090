// Local time as ISO 8601 text with its UTC offset, e.g. "2025-03-14T09:26:53+01:00",
// or to the millisecond, "2025-03-14T09:26:53.123+01:00".
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace site {

std::string iso8601_local(std::time_t when);
inline std::string iso8601_local_now() { return iso8601_local(std::time(nullptr)); }

std::string iso8601_local_ms(std::chrono::system_clock::time_point when);

} // namespace site
