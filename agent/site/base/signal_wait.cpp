/*
 * Moves the work to a second thread and turns signals into plain function calls on the calling
 * thread, so on_signal may lock or allocate, unlike a signal handler.
 */
#include "base/signal_wait.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace site {

namespace {
constexpr int kWorkDoneSignal = SIGUSR1;
} // namespace

void work_while_taking_signals(std::initializer_list<int> signals,
                               const std::function<void()>& work,
                               const std::function<void(int)>& on_signal) {
    sigset_t waited;
    sigemptyset(&waited);
    for (int number : signals) sigaddset(&waited, number);
    sigaddset(&waited, kWorkDoneSignal);
    pthread_sigmask(SIG_BLOCK, &waited, nullptr);

    const pthread_t caller = pthread_self();
    std::thread worker([&] {
        work();
        // The signal is blocked, so it stays pending if the work ends before the caller reaches
        // sigwaitinfo.
        pthread_kill(caller, kWorkDoneSignal);
    });
    for (;;) {
        siginfo_t info{};
        const int number = sigwaitinfo(&waited, &info);
        if (number == kWorkDoneSignal) {
            // A failed or interrupted wait returns -1, matches neither branch and simply waits
            // again.
            if (info.si_pid == getpid()) break; // not one sent from outside
        } else if (number > 0) {
            on_signal(number);
        }
    }
    worker.join();
}

} // namespace site
