// Checks records that came back from the virtual controller against what
// unit-sim served: every record whole (one sweep, block k in place k), the
// unit's own, each sweep newer than the one before, and the history holding
// exactly the published records in their order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vc {

inline constexpr std::size_t kRecordBytes = 851;
inline constexpr int kRecordType = 5314;

struct Unit {
    std::uint32_t seed = 1;
    int address = 1;
    std::uint32_t data_id = 1001;
};

struct Record {
    std::uint32_t data_id = 0;
    int type = 0;
    std::vector<std::uint8_t> bytes;
};

// "" when the record is the unit's and holds one whole sweep (its number in
// `sweep`); else what is wrong, in one line.
std::string check_record(const Record& record, const Unit& unit, std::uint32_t* sweep = nullptr);

// Every problem of a run's records: each one checked, sweeps rising, at least
// `rounds` of them, and `history` (when not null) the same records in order.
std::vector<std::string> check_run(const std::vector<Record>& published,
                                   const std::vector<Record>* history, const Unit& unit,
                                   std::size_t rounds);

} // namespace vc
