// The files one run reads and writes: the configuration, the plug-in, the history
// and the publish file. Checked before any is opened: each must be what it should
// be, and no two may be one file. What the run made of them can be removed again.
#pragma once

#include <string>

#include "cli_options.h"

namespace site {

// The configuration and the plug-in must be regular files, the history and the
// publish file regular files or not there yet;
// no two of them the same file (through links too). One line in `error` if not.
bool check_run_files(const RunOptions& options, std::string& error);

// Which outputs were there before the run, so that a run stopped during start-up
// removes only what it made (the history with its journal files).
class MadeFiles {
public:
    explicit MadeFiles(const RunOptions& options);
    void remove_made() const;

private:
    std::string publish_;
    std::string history_;
    bool publish_existed_ = false;
    bool history_existed_ = false;
};

} // namespace site
