#include "base/local_time_text.h"

#include <cstdio>
#include <cstdlib>

namespace site {

namespace {
// `fraction` goes between the seconds and the offset: "" or ".123".
std::string iso8601(std::time_t when, const char* fraction) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    // strftime's %z gives "+0100"; ISO 8601's extended form wants "+01:00".
    const long offset_minutes = local.tm_gmtoff / 60;
    char zone[40];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset_minutes < 0 ? '-' : '+',
                  std::labs(offset_minutes) / 60, std::labs(offset_minutes) % 60);
    return std::string(stamp) + fraction + zone;
}
} // namespace

std::string iso8601_local(std::time_t when) { return iso8601(when, ""); }

std::string iso8601_local_ms(std::chrono::system_clock::time_point when) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
    // Floor division: the second and the fraction of a time before 1970 stay right.
    auto seconds = ms.count() / 1000;
    auto millis = ms.count() % 1000;
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
    return iso8601(static_cast<std::time_t>(seconds), fraction);
}

} // namespace site
