// The publish file's repair at start, from the history. The publish file is not
// synced each round (a sync a line would double the flash's syncs); the history is,
// and every stored row was published first. So after a power cut the start cuts
// the publish file's damaged end (a torn line, NUL bytes) and appends the rows it
// lacks, then syncs it and marks in the history how far it is known to be whole.
#pragma once

#include <string>

#include "store/history_db.h"
#include "store/publish_file.h"

namespace site {

struct PublishRepair {
    long long cut_bytes = 0;      // of a damaged end
    long long appended = 0;       // records written from history rows
    long long first_seq = 0;      // of the rows appended
    long long last_seq = 0;
    bool marked_only = false;     // a history without a mark: marked, nothing appended
};

// Both files open, before any round. False with `error` if a file cannot be
// read, written or synced.
bool repair_publish_file(PublishFile& publish, HistoryDb& history, PublishRepair& done,
                         std::string& error);

// The line saying what the repair did ("" if nothing).
std::string repair_summary(const PublishFile& publish, const PublishRepair& done);

} // namespace site
