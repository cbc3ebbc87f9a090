/*
 * Turns signals into a stop flag and a counter that the simulator polls; the signals stay blocked
 * except during a wait that uses the mask kept here.
 */
#include "sim_signals.h"

#include <csignal>
#include <initializer_list>

namespace unit_sim {

namespace {
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_toggles = 0;
sigset_t g_wait_mask;

void on_stop(int) { g_stop = 1; }
void on_toggle(int) { g_toggles = g_toggles + 1; }
} // namespace

bool install_sim_signals() {
    sigset_t taken;
    sigemptyset(&taken);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1}) sigaddset(&taken, number);
    // Blocked before the handlers go in, so a signal that comes meanwhile stays pending instead of
    // ending the process.
    if (sigprocmask(SIG_BLOCK, &taken, &g_wait_mask) != 0) return false;
    // Opened even if they were blocked at the start; otherwise the wait would not notice them.
    sigdelset(&g_wait_mask, SIGINT);
    sigdelset(&g_wait_mask, SIGTERM);
    sigdelset(&g_wait_mask, SIGHUP);
    sigdelset(&g_wait_mask, SIGPIPE);
    sigdelset(&g_wait_mask, SIGUSR1);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_stop;
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        if (sigaction(number, &action, nullptr) != 0) return false;
    }
    action.sa_handler = on_toggle;
    return sigaction(SIGUSR1, &action, nullptr) == 0;
}

const sigset_t* sim_wait_mask() { return &g_wait_mask; }

bool stop_requested() { return g_stop != 0; }

unsigned long silence_toggles() { return static_cast<unsigned long>(g_toggles); }

} // namespace unit_sim
