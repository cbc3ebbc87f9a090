// One poller per port: a line holds its port exclusively while it has it open, so
// that a second agent, or any program that honours the lock, is refused instead of
// mixing its requests into the line's sweeps.
#pragma once

#include <string>

namespace site {

// TIOCEXCL (further opens fail with EBUSY, except for root; not on a pseudo-terminal)
// and flock(LOCK_EX) on the descriptor (released when it is closed, or its holder dies). On failure: false, `errno` set and
// one line naming the port in `error`.
bool lock_port(int fd, const std::string& port, std::string& error);

// TIOCNXCL, before the line closes the port: a terminal stays exclusive while any
// other descriptor holds it open, and would refuse the line's own reopening.
void release_port(int fd);

} // namespace site
