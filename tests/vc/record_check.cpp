/*
 * Works out from a unit's seed and address what a record ought to hold and compares the record
 * with it byte by byte. check_run hands each published record to check_record, keeps the sweep
 * number it gets back and wants the next one higher. check_record stops at the first fault and
 * returns it as text, while check_run collects the texts and goes on, so one broken record does
 * not hide a later one.
 */
#include "record_check.h"

#include "unit_registers.h"

namespace vc {

namespace {
constexpr std::size_t kBlocksOffset = 4;
constexpr std::size_t kBlockBytes = 2 * unit_sim::kBlockRegisters;
// With 12 blocks of 70 bytes the time starts at 4 + 840 = 844, which leaves the last 7 of the 851
// bytes for it.
constexpr std::size_t kTimeOffset = kBlocksOffset + unit_sim::kBlocks * kBlockBytes;

// High byte first, as Modbus sends a register: 0x01 0x02 gives 258.
unsigned word_at(const std::uint8_t* bytes) { return (bytes[0] << 8) | bytes[1]; }
} // namespace

std::string check_record(const Record& record, const Unit& unit, std::uint32_t* sweep) {
    if (record.type != kRecordType) return "type " + std::to_string(record.type);
    if (record.data_id != unit.data_id) return "data id " + std::to_string(record.data_id);
    const std::vector<std::uint8_t>& bytes = record.bytes;
    // The exact size has to be settled before the fixed offsets below are used as indexes.
    if (bytes.size() != kRecordBytes) return std::to_string(bytes.size()) + " bytes";
    // Low byte first, unlike the registers: E9 03 00 00 is 0x03E9, or 1001. The top byte is
    // widened before its shift so that it cannot run into the sign bit of an int.
    const std::uint32_t id = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                             (static_cast<std::uint32_t>(bytes[3]) << 24);
    if (id != unit.data_id) return "record id " + std::to_string(id);
    // Block 1 names its sweep in its first register; every block must be that
    // sweep's, in its own place.
    const std::uint32_t number = word_at(&bytes[kBlocksOffset]);
    for (int block = 1; block <= unit_sim::kBlocks; ++block) {
        std::uint8_t expected[kBlockBytes];
        unit_sim::block_bytes(unit.seed, unit.address, number, block, expected);
        const std::uint8_t* got = &bytes[kBlocksOffset + kBlockBytes * (block - 1)];
        for (std::size_t i = 0; i < kBlockBytes; ++i) {
            if (got[i] != expected[i]) {
                return "block " + std::to_string(block) + " is not sweep " + std::to_string(number) +
                       "'s (it says sweep " + std::to_string(word_at(got)) + ", block " +
                       std::to_string(word_at(got + 2)) + "; byte " + std::to_string(i) + " differs)";
            }
        }
    }
    bool stamped = false;
    for (std::size_t i = kTimeOffset; i < kRecordBytes; ++i) stamped = stamped || bytes[i] != 0;
    if (!stamped) return "no round time";
    // Written only once every check has passed; a refused record leaves the caller's value as it
    // was.
    if (sweep != nullptr) *sweep = number;
    return "";
}

std::vector<std::string> check_run(const std::vector<Record>& published,
                                   const std::vector<Record>* history, const Unit& unit,
                                   std::size_t rounds) {
    std::vector<std::string> problems;
    if (published.size() < rounds) {
        problems.push_back(std::to_string(published.size()) + " records published, " +
                           std::to_string(rounds) + " rounds wanted");
    }
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < published.size(); ++i) {
        std::uint32_t sweep = 0;
        const std::string problem = check_record(published[i], unit, &sweep);
        const std::string which = "published record " + std::to_string(i + 1) + ": ";
        if (!problem.empty()) {
            problems.push_back(which + problem);
        } else if (i > 0 && sweep <= previous) {
            problems.push_back(which + "sweep " + std::to_string(sweep) + " after sweep " +
                               std::to_string(previous));
        }
        // Only a sound record moves the mark, so the record after a broken one is compared with
        // the last good sweep.
        if (problem.empty()) previous = sweep;
    }
    if (history != nullptr) {
        if (history->size() != published.size()) {
            problems.push_back("history holds " + std::to_string(history->size()) +
                               " records, " + std::to_string(published.size()) + " were published");
        }
        // Rows are compared as far as both lists go; a surplus on either side shows only in the
        // count above.
        for (std::size_t i = 0; i < history->size() && i < published.size(); ++i) {
            const Record& stored = (*history)[i];
            if (stored.bytes != published[i].bytes || stored.data_id != published[i].data_id ||
                stored.type != published[i].type) {
                problems.push_back("history row " + std::to_string(i + 1) +
                                   " differs from published record " + std::to_string(i + 1));
            }
        }
    }
    return problems;
}

} // namespace vc
