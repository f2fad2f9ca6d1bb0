// The interrupt flag and its signal handler. Only async-signal-safe work
// happens in the handler: a store to the flag, or for a second signal,
// restoring the default action and raising the signal again.
#include "live_interrupt.h"

#include <cstring>

namespace {

volatile std::sig_atomic_t g_live_signal = 0;

extern "C" void live_on_signal(int signal_number)
{
    if (g_live_signal != 0) {
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
        return;
    }
    g_live_signal = signal_number;
}

}  // namespace

live_interrupt_guard::live_interrupt_guard()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = live_on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: sleeps and waits return early
    installed_ = sigaction(SIGINT, &sa, &old_int_) == 0;
    if (installed_ && sigaction(SIGTERM, &sa, &old_term_) != 0) {
        sigaction(SIGINT, &old_int_, nullptr);
        installed_ = false;
    }
}

live_interrupt_guard::~live_interrupt_guard()
{
    if (installed_) {
        sigaction(SIGTERM, &old_term_, nullptr);
        sigaction(SIGINT, &old_int_, nullptr);
    }
}

bool live_interrupted()
{
    return g_live_signal != 0;
}

int live_interrupt_signal()
{
    return g_live_signal;
}

int live_interrupt_exit_status()
{
    const int s = g_live_signal;
    return s != 0 ? 128 + s : 0;
}

const volatile std::sig_atomic_t* live_interrupt_flag()
{
    return &g_live_signal;
}

void live_interrupt_note(int signal_number)
{
    if (g_live_signal == 0) {
        g_live_signal = signal_number;
    }
}

void live_interrupt_clear()
{
    g_live_signal = 0;
}
