/*
 * Starts a program with posix_spawn and follows it until it is reaped. Both constructors prepare
 * the output redirections and pass them to spawn, which sets pid_ on success. wait_for stores the
 * exit status in status_, and from then on no call signals or waits for that pid, which the system
 * may have given to another process.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace bench {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& stdout_path,
                           const std::string& stderr_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    spawn(argv, actions);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, int stdout_fd, int stderr_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
    spawn(argv, actions);
}

// Takes over the initialised actions and destroys them. There is no PATH search, so argv[0] must
// be a path.
void ChildProcess::spawn(const std::vector<std::string>& argv,
                         posix_spawn_file_actions_t& actions) {
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the posix_spawn call; the list must end with a
    // null.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // As from a shell: a closed pipe raises SIGPIPE, whatever the test runner ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without this flag the set of default signals is ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ) == 0) pid_ = pid;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        int status = 0;
        // SIGKILL cannot be caught, so this blocking wait ends, and it leaves no zombie.
        waitpid(pid_, &status, 0);
    }
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    // A reaped child cannot be waited for twice, so later calls return the stored status.
    if (status_ || pid_ <= 0) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ChildProcess::send(int signal_number) {
    if (pid_ > 0 && !status_) kill(pid_, signal_number);
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
    send(SIGTERM);
    if (const auto status = wait_for(grace)) return *status;
    send(SIGKILL);
    // Gives -1 if no status was obtained, as for a program that never started.
    return wait_for(std::chrono::seconds(5)).value_or(-1);
}

} // namespace bench
