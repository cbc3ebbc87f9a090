/*
 * Reads the requested rows from the history and prints them to standard output, while messages go
 * to standard error, so redirected output holds records only.
 */
#include "show_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "history_db.h"
#include "record_table.h"

namespace site {

int show_history(const ShowOptions& options) {
    HistoryDb history;
    std::string error;
    std::vector<HistoryRow> rows;
    // The query runs only if the open succeeded, and whichever step fails leaves its reason in the
    // same `error`.
    if (!history.open_for_reading(options.history, error) ||
        !history.latest(options.data_id, options.last, rows, error)) {
        std::fprintf(stderr, "site-agent: %s\n", error.c_str());
        return 1;
    }
    if (rows.empty()) {
        const std::string which =
            options.data_id ? " for data id " + std::to_string(*options.data_id) : "";
        std::fprintf(stderr, "site-agent: history %s holds no records%s\n",
                     options.history.c_str(), which.c_str());
        return 1;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The blank line goes between records, so none comes before the first or after the last.
        if (i > 0) std::fputs("\n", stdout);
        std::fputs(format_record(rows[i]).c_str(), stdout);
    }
    return 0;
}

} // namespace site
