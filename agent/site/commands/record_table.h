// Stored KPX7040_R4 records as text: a register grid for a person (per block its
// start address, then rows of 8 registers, each row led by its first address, as
// hexdump -C lays out bytes), and CSV rows for other tools (RFC 4180).
#pragma once

#include <string>

#include "store/history_db.h"

namespace site {

struct GridOptions {
    bool decimal = false; // values in decimal instead of hex
    bool changes = false; // mark registers that differ from the row's previous record
};

std::string format_grid(const HistoryRow& row, const GridOptions& options);

// "data_id,time,type,r0100,...,r0C22" and one row per record, CRLF-terminated; a
// record that is not a KPX7040_R4 record leaves its register fields empty.
std::string csv_header();
std::string csv_row(const HistoryRow& row);

} // namespace site
