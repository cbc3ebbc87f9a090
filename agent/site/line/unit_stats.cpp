/*
 * Adds up one unit's failures over all kinds and puts its counters into one line of text.
 */
#include "line/unit_stats.h"

#include "base/counted_text.h"

namespace site {

unsigned long UnitStats::failed() const {
    unsigned long total = 0;
    for (unsigned long count : failures) total += count;
    return total;
}

std::string UnitStats::summary(std::uint32_t data_id) const {
    std::string text = "unit " + std::to_string(data_id) + ": " + counted(rounds, "round") + ", " +
                       counted(exchanges, "exchange") + ", " + std::to_string(failed()) +
                       " failed (";
    // Kinds with a count of zero are listed too, so the line has the same fields for every unit.
    for (int kind = 0; kind < kFailureKinds; ++kind) {
        text += (kind == 0 ? "" : ", ");
        text += failure_kind_name(static_cast<FailureKind>(kind));
        text += " " + std::to_string(failures[kind]);
    }
    return text + ")";
}

} // namespace site
