/*
 * Turns one history row into text, as a register grid for reading or as a CSV line. Both forms
 * first test the size of the stored bytes, then pick registers straight out of the byte buffer at
 * offsets taken from the plug-in's record struct. The grid can also mark changes against the
 * previous record, which travels in the same HistoryRow. Nothing is kept between calls; the CSV
 * header and rows line up because both walk blocks and registers in the same order.
 */
#include "commands/record_table.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "base/counted_text.h"
#include "kpx7040_r4_data.h"

namespace site {

namespace {

constexpr int kRowRegisters = 8;
constexpr std::size_t kBlocksOffset = offsetof(kpx7040_r4_Data_t, blocks);
constexpr std::size_t kRoundTimeOffset = offsetof(kpx7040_r4_Data_t, round_time);

// The size is the whole test. register_value, round_time_text and record_id index without a bounds
// check, so they may be called only on bytes that passed here.
bool is_record(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() == sizeof(kpx7040_r4_Data_t);
}

// Register `index` (0..34) of block `block` (1..12); stored as it came off the
// wire, high byte first.
unsigned register_value(const std::vector<std::uint8_t>& bytes, int block, int index) {
    // Blocks count from 1 and a register takes two bytes: register 3 of block 2 starts
    // kKpxBlockBytes + 6 bytes past the start of `blocks`.
    const std::size_t at =
        kBlocksOffset + static_cast<std::size_t>(kKpxBlockBytes * (block - 1) + 2 * index);
    // The bytes 12 34 (hex) give 0x1234, decimal 4660.
    return (static_cast<unsigned>(bytes[at]) << 8) | bytes[at + 1];
}

std::string round_time_text(const std::vector<std::uint8_t>& bytes) {
    const std::uint8_t* b = bytes.data() + kRoundTimeOffset;
    // A time whose bytes are all zero counts as never set; one non-zero byte is enough to have it
    // printed.
    bool set = false;
    for (std::size_t i = 0; i < sizeof(TTime); ++i) set = set || b[i] != 0;
    if (!set) return "not set";
    char text[32];
    // The year is stored low byte first: EA 07 (hex) is 0x07EA, printed as 2026.
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u",
                  static_cast<unsigned>(b[0] | (b[1] << 8)), b[2], b[3], b[4], b[5], b[6]);
    return text;
}

unsigned record_id(const std::vector<std::uint8_t>& bytes) { // little-endian
    // The top byte is made unsigned before the shift, since 0x80 or more moved up by 24 bits would
    // not fit an int. The bytes 01 02 00 00 give 513.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<unsigned>(bytes[3]) << 24);
}

void trim_end(std::string& text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
}

void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& out, const char* format, ...) {
    // One call adds at most 199 characters and vsnprintf cuts the rest, so text that grows, such
    // as the rows of a block, is joined with += instead.
    char text[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    out += text;
}

// RFC 4180: a field with a comma, quote or line break is quoted, quotes doubled.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    // The text a"b becomes "a""b", outer quotes included.
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

} // namespace

std::string format_grid(const HistoryRow& row, const GridOptions& options) {
    std::string out;
    // The history's row number, not to be taken for the record's own id below.
    append(out, "row %lld: data id %u, type %d, %s, stored %s\n", row.seq,
           static_cast<unsigned>(row.data_id), row.type, counted(row.record.size(), "byte").c_str(),
           row.time.c_str());
    if (!is_record(row.record)) {
        append(out, "  not a KPX7040_R4 record (%s instead of %zu)\n",
               counted(row.record.size(), "byte").c_str(), sizeof(kpx7040_r4_Data_t));
        return out;
    }
    append(out, "  record id %u, round time %s\n", record_id(row.record),
           round_time_text(row.record).c_str());
    // Both records must have the full size, because register_value reads the previous one at the
    // same offsets.
    const bool compare = options.changes && is_record(row.previous);
    if (options.changes) {
        if (compare) {
            append(out, "  * differs from row %lld, the unit's previous one\n",
                   row.previous_seq);
        } else if (row.previous_seq != 0) {
            append(out,
                   "  row %lld, the unit's previous one, is no KPX7040_R4 record: "
                   "nothing compared\n",
                   row.previous_seq);
        } else {
            out += "  no previous record of this unit to compare with\n";
        }
    }
    for (int block = 1; block <= kKpxBlockCount; ++block) {
        std::string rows;
        int changed = 0;
        for (int index = 0; index < kKpxBlockRegisters; ++index) {
            // A new row starts at registers 0, 8, 16 and so on, led by the block number in the
            // high byte and the index in the low one: block 3, register 8 is 0308. The row before
            // it loses its trailing blanks first.
            if (index % kRowRegisters == 0) {
                trim_end(rows);
                append(rows, "%s    %04X ", index == 0 ? "" : "\n", (block << 8) + index);
            }
            const unsigned value = register_value(row.record, block, index);
            // Five places hold 65535 and four hex digits hold FFFF, so the columns stay aligned.
            append(rows, options.decimal ? " %5u" : " %04X", value);
            if (compare) {
                const bool differs = value != register_value(row.previous, block, index);
                changed += differs ? 1 : 0;
                // An unchanged register gets a blank in place of the star, which keeps the columns
                // in line.
                rows += differs ? '*' : ' ';
            }
        }
        trim_end(rows);
        // The block's heading carries the count of changes, so it can be written only after the
        // rows have been built aside.
        append(out, "  block %d at 0x%04X", block, block << 8);
        if (compare) append(out, ": %d of %d changed", changed, kKpxBlockRegisters);
        out += "\n" + rows + "\n";
    }
    return out;
}

std::string csv_header() {
    std::string out = "data_id,time,type";
    for (int block = 1; block <= kKpxBlockCount; ++block) {
        for (int index = 0; index < kKpxBlockRegisters; ++index) {
            append(out, ",r%04X", (block << 8) + index);
        }
    }
    return out + "\r\n";
}

std::string csv_row(const HistoryRow& row) {
    std::string out = std::to_string(row.data_id) + "," + csv_field(row.time) + "," +
                      std::to_string(row.type);
    const bool record = is_record(row.record);
    for (int block = 1; block <= kKpxBlockCount; ++block) {
        for (int index = 0; index < kKpxBlockRegisters; ++index) {
            // The comma is written even when the bytes are no record, so every row has as many
            // fields as the header.
            out += ',';
            if (record) out += std::to_string(register_value(row.record, block, index));
        }
    }
    return out + "\r\n";
}

} // namespace site
