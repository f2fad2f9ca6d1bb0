// Time for following live presentations, injectable so that schedules and
// follow loops are tested without waiting: a monotonic clock with a sleep
// that a SIGINT or SIGTERM ends early (live_interrupt.h), the machine's UTC
// wall clock, a fake of both for tests, and the wall clock a follow loop
// trusts (the machine's plus an offset measured against a time source, as
// DASH UTCTiming gives one). xs:dateTime texts are read and written here.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

// Monotonic time, from an unspecified start.
using live_time = std::chrono::nanoseconds;
// UTC wall time, millisecond precision.
using live_utc = std::chrono::sys_time<std::chrono::milliseconds>;

class live_clock {
public:
    virtual ~live_clock() = default;
    virtual live_time now() const = 0;
    virtual live_utc utc() const = 0;
    // Sleeps until the monotonic time `until`. True when that time came;
    // false when an interrupt (live_interrupted()) ended the sleep, which
    // happens within k_live_sleep_slice of the signal at the latest.
    virtual bool sleep_until(live_time until) = 0;
};

inline constexpr std::chrono::milliseconds k_live_sleep_slice{100};

// CLOCK_MONOTONIC and the system's UTC clock.
class live_system_clock final : public live_clock {
public:
    live_time now() const override;
    live_utc utc() const override;
    bool sleep_until(live_time until) override;
};

// Time that moves only when told to or when slept: a sleep jumps to its
// end at once and is recorded. An interrupt can be set to arrive at a
// given time: the sleep that reaches it stops there, records the signal
// with live_interrupt_note and reports the interrupt.
class live_fake_clock final : public live_clock {
public:
    explicit live_fake_clock(live_utc utc_at_start = live_utc(std::chrono::milliseconds(1700000000000)))
        : utc_at_start_(utc_at_start)
    {
    }
    live_time now() const override { return now_; }
    live_utc utc() const override
    {
        return utc_at_start_ + std::chrono::duration_cast<std::chrono::milliseconds>(now_);
    }
    bool sleep_until(live_time until) override;

    void advance(live_time by) { now_ += by; }
    void interrupt_at(live_time when, int signal_number);
    // The times slept to, in order (a sleep into the past is recorded too).
    const std::vector<live_time>& sleeps() const { return sleeps_; }

private:
    live_utc utc_at_start_;
    live_time now_{0};
    std::vector<live_time> sleeps_;
    live_time interrupt_time_{-1};
    int interrupt_signal_ = 0;
};

// The UTC time a follow loop goes by: the clock's UTC plus an offset, zero
// until it is set or measured.
class live_wall_clock {
public:
    explicit live_wall_clock(const live_clock& clock) : clock_(clock) {}
    live_utc now() const { return clock_.utc() + offset_; }
    std::chrono::milliseconds offset() const { return offset_; }
    bool synchronised() const { return synchronised_; }
    void set_offset(std::chrono::milliseconds offset)
    {
        offset_ = offset;
        synchronised_ = true;
    }
    // A time source answered `source` to a request sent at `sent` and
    // answered at `received` (monotonic times of this clock): its time is
    // taken as that of the middle of the exchange.
    void synchronise(live_utc source, live_time sent, live_time received);

private:
    const live_clock& clock_;
    std::chrono::milliseconds offset_{0};
    bool synchronised_ = false;
};

// "YYYY-MM-DDThh:mm:ssZ", with ".mmm" before the Z when the milliseconds
// are not zero (an xs:dateTime in UTC).
std::string live_utc_format(live_utc t);
// Reads an xs:dateTime / ISO 8601 extended date and time:
// YYYY-MM-DDThh:mm:ss, optional fraction (any number of digits, kept to
// the millisecond), and Z, +hh:mm or -hh:mm (none: UTC). False for
// anything else, including impossible dates.
bool live_utc_parse(std::string_view text, live_utc* out);
