// Whether a line's port is a pseudo-terminal (a simulator or a program behind a
// pty pair: no wire, answers may come at once) or a serial port, and what that
// makes of the answer time check.
#pragma once

#include <string>

#include "config/site_config.h"

namespace site {

// The open descriptor `fd`, or the device at `path` (links followed), is a
// pseudo-terminal; false for anything else and when it cannot be looked at.
bool is_pseudo_terminal(int fd);
bool is_pseudo_terminal(const std::string& path);

struct AnswerTimeCheckChoice {
    bool held = true;
    std::string why; // for the line's log: what decided it
};

// The check as `setting` makes it on a port that is, or is not, a pseudo-terminal.
AnswerTimeCheckChoice choose_answer_time_check(AnswerTimeCheck setting, bool pseudo_terminal);

} // namespace site
