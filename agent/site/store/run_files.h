// The files one run reads and writes: the configuration, the plug-in, the history
// and the publish file. Checked before any is opened: each must be what it should
// be, and no two may be one file. What the run made of them can be removed again.
#pragma once

#include <string>

namespace site {

// Where a run's files are; an empty output path: that output is not used.
struct RunPaths {
    std::string config;
    std::string plugin;
    std::string publish;
    std::string history;
    std::string plugin_output;
};

// The configuration and the plug-in must be regular files, the history and the
// publish file regular files or not there yet;
// no two of them the same file (through links too). One line in `error` if not.
bool check_run_files(const RunPaths& paths, std::string& error);

// Which outputs were there before the run, so that a run refused or stopped
// during start-up removes only what it made: the publish file, the plug-in's
// output file, and the history with SQLite's files beside it.
class MadeFiles {
public:
    explicit MadeFiles(const RunPaths& paths);
    void remove_made() const;

private:
    struct Output {
        std::string path;
        bool existed = false;
    };
    static Output output(const std::string& path);

    Output publish_;
    Output plugin_output_;
    Output history_;
    Output journal_; // FILE-journal
    Output wal_;     // FILE-wal
    Output shm_;     // FILE-shm
};

} // namespace site
