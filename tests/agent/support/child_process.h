// A program run by a test, with its standard output and error in files. The
// destructor kills and reaps it if it is still running, so no test leaves one.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace bench {

class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& stdout_path,
                 const std::string& stderr_path);
    // Standard output and error on descriptors of the caller's (a pipe, or one
    // file for both); the caller keeps and closes them.
    ChildProcess(const std::vector<std::string>& argv, int stdout_fd, int stderr_fd);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Exit status (128 + signal if killed by one), or nothing if still running
    // after `timeout`.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    void send(int signal_number);
    // SIGTERM, then SIGKILL after `grace`; the status.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    void spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions);

    pid_t pid_ = -1;
    std::optional<int> status_;
};

} // namespace bench
