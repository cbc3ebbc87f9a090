// The agent's commands do their work on a thread of their own while the main
// thread sleeps until a signal comes: no periodic wake-up.
#pragma once

#include <functional>
#include <initializer_list>

namespace site {

// Runs `work` on a new thread and passes each of `signals` that arrives meanwhile
// to `on_signal` on the calling thread; returns once `work` has returned. The
// signals are blocked first, so every thread the work starts inherits the mask and
// only the calling thread takes them. The work's thread ends the wait with a
// SIGUSR1 of its own; one sent from outside is ignored.
void work_while_taking_signals(std::initializer_list<int> signals,
                               const std::function<void()>& work,
                               const std::function<void(int)>& on_signal);

} // namespace site
