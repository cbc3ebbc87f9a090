/*
 * Opens the history for reading, fetches the latest rows, for one data id if given, and prints
 * them in the chosen format. Results go to standard output and problems to the log, so the output
 * can be piped into other tools. The grid and CSV texts come from record_table, the JSON lines
 * from the publish file's own formatter.
 */
#include "commands/show_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/agent_log.h"
#include "commands/record_table.h"
#include "store/history_db.h"
#include "store/publish_file.h"

namespace site {

namespace {
// The form of a publish line; the history keeps no urgent flag.
std::string as_publish_line(const HistoryRow& row) {
    return publish_line(row.type, row.data_id, row.record.data(),
                        static_cast<unsigned>(row.record.size()), false, row.time);
}
} // namespace

int show_history(const ShowOptions& options) {
    HistoryDb history;
    std::string error;
    std::vector<HistoryRow> rows;
    // The query runs only if the opening succeeded; either failure leaves its reason in `error`.
    if (!history.open_for_reading(options.history, error) ||
        !history.latest(options.data_id, options.last, rows, error)) {
        log_line("site-agent: %s", error.c_str());
        return 1;
    }
    if (rows.empty()) {
        const std::string which =
            options.data_id ? " for data id " + std::to_string(*options.data_id) : "";
        log_line("site-agent: history %s holds no records%s", options.history.c_str(),
                 which.c_str());
        return 1;
    }
    // Written only once there are rows, so a failed or empty query prints no lone header.
    if (options.format == ShowFormat::Csv) std::fputs(csv_header().c_str(), stdout);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        switch (options.format) {
        case ShowFormat::Grid:
            if (i > 0) std::fputs("\n", stdout);
            std::fputs(format_grid(rows[i], {options.decimal, options.changes}).c_str(), stdout);
            break;
        case ShowFormat::Csv: std::fputs(csv_row(rows[i]).c_str(), stdout); break;
        case ShowFormat::Jsonl: std::fputs(as_publish_line(rows[i]).c_str(), stdout); break;
        }
    }
    return 0;
}

} // namespace site
