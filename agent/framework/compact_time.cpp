#include "compact_time.h"

TTime get_ttime(boost::posix_time::ptime time) {
    TTime out{};
    if (time.is_special()) return out;
    // One calendar conversion for all three fields: year(), month() and day() each do their own.
    const auto ymd = time.date().year_month_day();
    const auto clock = time.time_of_day();
    const unsigned year = static_cast<unsigned>(ymd.year);
    out.bytes[0] = static_cast<std::uint8_t>(year & 0xFFu);
    out.bytes[1] = static_cast<std::uint8_t>(year >> 8);
    out.bytes[2] = static_cast<std::uint8_t>(ymd.month.as_number());
    out.bytes[3] = static_cast<std::uint8_t>(ymd.day.as_number());
    out.bytes[4] = static_cast<std::uint8_t>(clock.hours());
    out.bytes[5] = static_cast<std::uint8_t>(clock.minutes());
    out.bytes[6] = static_cast<std::uint8_t>(clock.seconds());
    return out;
}
