// The restore of a unit's device from its newest history row at start. The row is
// taken only whole: it must be a record of the unit (its record id is the unit's
// data id), the device must take it, and the round the device completes with it
// must be a record of the row's type and length. Nothing is written out here.
#pragma once

#include <cstdint>
#include <string>

#include "services/site_services.h"
#include "store/history_db.h"

class SMDVDevice;

namespace site {

struct RowRestore {
    enum class Verdict {
        Foreign, // not the unit's record; the device has not seen it
        Refused, // the device refused it and is unchanged
        Unlike,  // the device took it but made another record: it needs a new device
        Taken,   // `round` is the restored round, held for the caller to write out
    };
    Verdict verdict = Verdict::Foreign;
    std::string why; // for Foreign and Unlike
    SiteServices::HeldRound round;
};

// `services` must be the device's own services.
RowRestore restore_row(SMDVDevice& device, SiteServices& services, const HistoryRow& row,
                       std::uint32_t data_id);

} // namespace site
