// A pseudo-terminal whose device path is published as a symbolic link, so that an
// agent configured with a fixed port path can open it like a serial adapter.
// The simulator keeps the master end; the link is removed again on destruction.
#pragma once

#include <sys/types.h>

#include <string>

namespace unit_sim {

// The process that holds the master end of a pseudo-terminal: pid 0 when none
// does (or none this user may look at).
struct PtyHolder {
    pid_t pid = 0;
    std::string name; // as the kernel shows it: the program's file name, cut to 15
};

// Who holds the master of `device` ("/dev/pts/3"), found through /proc.
PtyHolder master_holder(const std::string& device);

// The simulator's process name, as master_holder() shows it.
inline constexpr char kSimProcessName[] = "unit-sim";

class PtyLink {
public:
    PtyLink() = default;
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    // Opens a pty in raw mode and links its device at `link`. An existing symbolic
    // link there is refused while the unit-sim that made it holds the terminal it
    // names, and replaced when none does (left by a run that was killed); any
    // other file is refused.
    // On failure returns false with the reason in `error`.
    bool open(const std::string& link, std::string& error);

    // Non-blocking, so that a full line never keeps the simulator from its signals.
    int master_fd() const { return master_; }
    // The port the agent opens: its settings are the ones the agent has set.
    int slave_fd() const { return slave_; }
    const std::string& device_path() const { return device_; }

private:
    int master_ = -1;
    // Held open so the master never sees a hang-up between two agent sessions.
    int slave_ = -1;
    std::string device_;
    std::string link_;
    bool linked_ = false;
};

} // namespace unit_sim
