// SIGINT and SIGTERM while following a live presentation. The handler does
// one thing: it records the signal in one flag (a sig_atomic_t, the only
// process-wide state here, as signals are process-wide by nature). The
// follow loop checks the flag between its steps, sleeps end early
// (live_clock.h), transfers stop (the flag serves as http_limits_t's
// abort_flag), and the program ends with 128 + the signal number: 130 for
// SIGINT, 143 for SIGTERM. A second signal while the first is pending ends
// the process at once, the way the signal would without a handler.
#pragma once

#include <csignal>

// Installs the handlers for the guard's lifetime, without SA_RESTART so
// that blocking calls return early, and puts the previous ones back after.
// Owned by the program's entry while it follows a presentation.
class live_interrupt_guard {
public:
    live_interrupt_guard();
    ~live_interrupt_guard();
    live_interrupt_guard(const live_interrupt_guard&) = delete;
    live_interrupt_guard& operator=(const live_interrupt_guard&) = delete;
    bool installed() const { return installed_; }

private:
    struct sigaction old_int_ = {};
    struct sigaction old_term_ = {};
    bool installed_ = false;
};

bool live_interrupted();
// The signal that interrupted the run, 0 when none.
int live_interrupt_signal();
// 128 + the signal number, 0 when no signal came.
int live_interrupt_exit_status();
// The flag itself (non-zero once a signal came), for code that polls it.
const volatile std::sig_atomic_t* live_interrupt_flag();
// What the handler does with a signal: records it unless one is recorded
// already. Also for tests and fake clocks.
void live_interrupt_note(int signal_number);
// Forgets a recorded signal (a new run, or the next test).
void live_interrupt_clear();
