/*
 * Renders a history row as text, starting with a line taken from the row's own columns. Only if
 * the stored bytes have exactly the size of the record struct are they interpreted, since the copy
 * and the fixed offsets rely on that. The register tables follow, gathered line by line in one
 * string.
 */
#include "record_table.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kpx7040_r4_data.h"

namespace site {

namespace {

// The year is stored low byte first: 0xE9, 0x07 gives 0x07E9, which is 2025.
std::string round_time_text(const TTime& time) {
    const std::uint8_t* b = time.bytes;
    bool set = false;
    for (std::uint8_t byte : time.bytes) set = set || byte != 0;
    if (!set) return "not set";
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u",
                  static_cast<unsigned>(b[0] | (b[1] << 8)), b[2], b[3], b[4], b[5], b[6]);
    return text;
}

void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& out, const char* format, ...) {
    // One call must stay below 160 characters, as vsnprintf cuts off the rest, newline included.
    char line[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out += line;
}

} // namespace

std::string format_record(const HistoryRow& row) {
    std::string out;
    append(out, "record %lld: data id %u, type %d, %zu bytes, stored %s\n", row.seq,
           static_cast<unsigned>(row.data_id), row.type, row.record.size(), row.time.c_str());
    if (row.record.size() != sizeof(kpx7040_r4_Data_t)) {
        append(out, "  not a KPX7040_R4 record (%zu bytes instead of %zu)\n", row.record.size(),
               sizeof(kpx7040_r4_Data_t));
        return out;
    }
    kpx7040_r4_Data_t record;
    // Copied rather than cast, because the stored bytes need not be aligned for the struct.
    std::memcpy(&record, row.record.data(), sizeof record);
    const std::uint8_t* id = row.record.data(); // little-endian on the wire and in storage
    append(out, "  record id %u, round time %s\n",
           static_cast<unsigned>(id[0] | (id[1] << 8) | (id[2] << 16) | (static_cast<unsigned>(id[3]) << 24)),
           round_time_text(record.round_time).c_str());
    for (int block = 1; block <= kKpxBlockCount; ++block) {
        const std::uint8_t* bytes = record.blocks[block - 1];
        // Blocks count from 1 and the number is the address's high byte: register 34 of block 2 is
        // 0x0222.
        append(out, "  block %d (0x%04X)\n    address     hex  decimal\n", block, block << 8);
        for (int i = 0; i < kKpxBlockRegisters; ++i) {
            // Registers are stored as they came off the wire: high byte first.
            const unsigned value = (static_cast<unsigned>(bytes[2 * i]) << 8) | bytes[2 * i + 1];
            append(out, "    0x%04X   0x%04X  %7u\n", (block << 8) + i, value, value);
        }
    }
    return out;
}

} // namespace site
