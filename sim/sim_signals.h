// The signals unit-sim takes: SIGINT, SIGTERM, SIGHUP and SIGPIPE (its standard
// error closed under it) stop it, its link removed; SIGUSR1 makes its units fall
// silent or answer again. A write to a closed pipe fails, and the stop comes
// at the next wait. They stay blocked but while the simulator
// waits (ppoll with wait_mask()), so none comes between a check and the wait.
#pragma once

#include <signal.h>

namespace unit_sim {

// Installs the handlers and blocks the signals; false if that fails.
bool install_sim_signals();

// The mask to wait with: the one from before install_sim_signals().
const sigset_t* sim_wait_mask();

bool stop_requested();

// How many SIGUSR1 have come so far.
unsigned long silence_toggles();

} // namespace unit_sim
