// SIGINT and SIGTERM: the flag, the exit status a program derives from it,
// the handlers' lifetime, and a sleep on the real clock that a signal from
// another thread ends.
#include "live_clock.h"
#include "live_interrupt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

class Interrupt : public ::testing::Test {
protected:
    void SetUp() override { live_interrupt_clear(); }
    void TearDown() override { live_interrupt_clear(); }
};

TEST_F(Interrupt, NothingRecordedAtFirst)
{
    EXPECT_FALSE(live_interrupted());
    EXPECT_EQ(live_interrupt_signal(), 0);
    EXPECT_EQ(live_interrupt_exit_status(), 0);
    EXPECT_EQ(*live_interrupt_flag(), 0);
}

struct signal_case_t {
    const char* name;
    int signal_number;
    int exit_status;
};

void PrintTo(const signal_case_t& c, std::ostream* os)
{
    *os << c.name;
}

class InterruptSignals : public Interrupt, public ::testing::WithParamInterface<signal_case_t> {};

TEST_P(InterruptSignals, RaisedSignalSetsTheFlagAndTheExitStatus)
{
    live_interrupt_guard guard;
    ASSERT_TRUE(guard.installed());
    ASSERT_EQ(std::raise(GetParam().signal_number), 0);
    EXPECT_TRUE(live_interrupted());
    EXPECT_EQ(live_interrupt_signal(), GetParam().signal_number);
    EXPECT_EQ(live_interrupt_exit_status(), GetParam().exit_status);
    EXPECT_NE(*live_interrupt_flag(), 0);
}

// In a child process: the program's entry installs the guard, a signal
// comes, the follow loop sees the flag and the program exits with the
// mapped status.
TEST_P(InterruptSignals, ProgramExitsWithTheMappedStatus)
{
    const int sig = GetParam().signal_number;
    EXPECT_EXIT(
        {
            live_interrupt_guard guard;
            std::raise(sig);
            live_system_clock clock;
            const bool slept = clock.sleep_until(clock.now() + std::chrono::hours(1));
            std::exit(slept ? 1 : live_interrupt_exit_status());
        },
        ::testing::ExitedWithCode(GetParam().exit_status), "");
}

const signal_case_t k_signals[] = {
    {"Sigint", SIGINT, 130},
    {"Sigterm", SIGTERM, 143},
};

INSTANTIATE_TEST_SUITE_P(Cases, InterruptSignals, ::testing::ValuesIn(k_signals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Interrupt, FirstSignalIsKept)
{
    live_interrupt_note(SIGTERM);
    live_interrupt_note(SIGINT);
    EXPECT_EQ(live_interrupt_signal(), SIGTERM);
}

// A second signal while the first is pending ends the process the way the
// signal does by default.
TEST_F(Interrupt, SecondSignalEndsTheProcess)
{
    EXPECT_EXIT(
        {
            live_interrupt_guard guard;
            std::raise(SIGTERM);
            std::raise(SIGTERM);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

TEST_F(Interrupt, GuardPutsThePreviousHandlersBack)
{
    struct sigaction before = {};
    sigaction(SIGINT, nullptr, &before);
    {
        live_interrupt_guard guard;
        struct sigaction during = {};
        sigaction(SIGINT, nullptr, &during);
        EXPECT_NE(during.sa_handler, before.sa_handler);
        EXPECT_EQ(during.sa_flags & SA_RESTART, 0);
    }
    struct sigaction after = {};
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// The sleep is an hour long: it ends only because the signal, sent from
// another thread to this one, wakes it.
TEST_F(Interrupt, SignalWakesASleepOnTheRealClock)
{
    live_interrupt_guard guard;
    const pthread_t sleeper = pthread_self();
    std::thread sender([sleeper] {
        std::this_thread::sleep_for(50ms);
        pthread_kill(sleeper, SIGINT);
    });
    live_system_clock clock;
    const bool slept = clock.sleep_until(clock.now() + std::chrono::hours(1));
    sender.join();
    EXPECT_FALSE(slept);
    EXPECT_EQ(live_interrupt_exit_status(), 130);
}

}  // namespace
