/*
 * Feeds a stored row to a device and judges the round that comes back. The id is checked before
 * the device sees the row; the services then hold back what the device hands over while loading,
 * and the held round is compared with the row.
 */
#include "services/history_restore.h"

#include <cstring>

#include "base/counted_text.h"
#include "smd_v_device.h"

namespace site {

namespace {

// Why the row cannot be the unit's record, before the device sees it.
std::string foreign_row(const HistoryRow& row, std::uint32_t data_id) {
    std::uint32_t record_id = 0;
    if (row.record.size() < sizeof record_id) {
        return "its record of " + counted(row.record.size(), "byte") + " has no record id";
    }
    // The plug-in's record is in this machine's byte order (its ELF header says so).
    std::memcpy(&record_id, row.record.data(), sizeof record_id);
    if (record_id != data_id) {
        return "its record id " + std::to_string(record_id) + " is not the unit's data id";
    }
    return "";
}

} // namespace

RowRestore restore_row(SMDVDevice& device, SiteServices& services, const HistoryRow& row,
                       std::uint32_t data_id) {
    RowRestore result;
    result.why = foreign_row(row, data_id);
    // The verdict is still its default, Foreign, here.
    if (!result.why.empty()) return result;
    services.hold();
    const bool loaded = device.LoadFromCache(row.record.data(), static_cast<int>(row.record.size()));
    // Released before the result is looked at, so that holding also ends when the device refuses
    // the row.
    result.round = services.release();
    if (!loaded) {
        result.verdict = RowRestore::Verdict::Refused;
        return result;
    }
    const SiteServices::HeldRound& round = result.round;
    // This comes first because type and record mean something only once a round was published. A
    // row of 40 bytes answered by a round of 38 passes the type test and ends as Unlike by its
    // length.
    if (!round.published) {
        result.why = "the device completed no round with it";
    } else if (round.type != row.type) {
        result.why = "its record type " + std::to_string(row.type) +
                     " is not the device's record type " + std::to_string(round.type);
    } else if (round.record.size() != row.record.size()) {
        result.why = "its " + counted(row.record.size(), "byte") +
                     (row.record.size() == 1 ? " is" : " are") + " not the device's record of " +
                     counted(round.record.size(), "byte");
    }
    result.verdict = result.why.empty() ? RowRestore::Verdict::Taken : RowRestore::Verdict::Unlike;
    return result;
}

} // namespace site
