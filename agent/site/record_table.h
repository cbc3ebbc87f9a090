// A stored KPX7040_R4 record as text for a person: its data id, round time and the
// twelve blocks as tables of their 35 registers (address, hex, decimal).
#pragma once

#include <string>

#include "history_db.h"

namespace site {

std::string format_record(const HistoryRow& row);

} // namespace site
