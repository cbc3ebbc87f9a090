/*
 * Formats a time as local ISO 8601 text with its UTC offset.
 */
#include "local_time_text.h"

#include <cstdio>
#include <cstdlib>

namespace site {

std::string iso8601_local(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    // strftime's %z gives "+0100"; ISO 8601's extended form wants "+01:00".
    const long offset_minutes = local.tm_gmtoff / 60;
    char zone[40];
    // The sign comes from the whole offset, the parts from its absolute value: -210 minutes gives
    // -03:30.
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset_minutes < 0 ? '-' : '+',
                  std::labs(offset_minutes) / 60, std::labs(offset_minutes) % 60);
    return std::string(stamp) + zone;
}

} // namespace site
