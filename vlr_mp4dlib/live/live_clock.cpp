// The real and the fake clock, the synchronised wall clock and the
// xs:dateTime texts.
#include "live_clock.h"

#include "live_interrupt.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace std::chrono;

// The steady clock's epoch is unspecified, so only differences between two readings mean anything.
live_time live_system_clock::now() const
{
    return duration_cast<live_time>(steady_clock::now().time_since_epoch());
}

live_utc live_system_clock::utc() const
{
    // time_point_cast drops the part below a millisecond.
    return time_point_cast<milliseconds>(system_clock::now());
}

// Sleeps in slices: a signal usually cuts the current slice short (the
// handlers are installed without SA_RESTART), and one that arrives between
// the check and the sleep is seen after that slice at the latest.
bool live_system_clock::sleep_until(live_time until)
{
    for (;;) {
        if (live_interrupted()) {
            return false;
        }
        // The time left is measured again on each pass, so a slice that a signal cut short simply
        // leads to the next one.
        const live_time left = until - now();
        if (left <= live_time::zero()) {
            return true;
        }
        const live_time slice = std::min<live_time>(left, k_live_sleep_slice);
        // Splits the slice into whole seconds and the nanosecond rest: 100 ms gives {0,
        // 100000000}.
        const timespec ts = {static_cast<time_t>(slice.count() / 1000000000),
                             static_cast<long>(slice.count() % 1000000000)};
        // A relative sleep on CLOCK_MONOTONIC. Its result is not looked at, because the loop reads
        // the time again anyway.
        clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
    }
}

bool live_fake_clock::sleep_until(live_time until)
{
    sleeps_.push_back(until);
    // The interrupt fires when its time is at or before where this sleep would end; max(until,
    // now_) lets a sleep into the past still fire one that is already due. Example: now 0,
    // interrupt at 5 s, sleep to 10 s: now becomes 5 s and false is returned. The next sleep to 10
    // s reaches it and returns true.
    if (interrupt_signal_ != 0 && interrupt_time_ <= std::max(until, now_)) {
        // now_ never moves backwards, even when the interrupt time lies in the past.
        now_ = std::max(now_, interrupt_time_);
        live_interrupt_note(interrupt_signal_);
        // Clearing the signal makes each interrupt_at fire at most once.
        interrupt_signal_ = 0;
        return false;
    }
    now_ = std::max(now_, until);
    return true;
}

void live_fake_clock::interrupt_at(live_time when, int signal_number)
{
    // Replaces any earlier setting, so one interrupt at a time is pending.
    interrupt_time_ = when;
    interrupt_signal_ = signal_number;
}

void live_wall_clock::synchronise(live_utc source, live_time sent, live_time received)
{
    // Assumes the request and the answer took equally long: sent 1.0 s and received 1.4 s give a
    // middle of 1.2 s.
    const live_time middle = sent + (received - sent) / 2;
    // The local UTC at that middle is the current UTC minus the monotonic time elapsed since then;
    // the offset is the source's time minus it.
    const live_utc local_middle = clock_.utc() - duration_cast<milliseconds>(clock_.now() - middle);
    set_offset(source - local_middle);
}

std::string live_utc_format(live_utc t)
{
    // floor (not truncation) gives the right day and time of day for times before 1970 too.
    const sys_days day = floor<days>(t);
    const year_month_day ymd(day);
    const hh_mm_ss<milliseconds> tod(t - day);
    char text[48];
    const int ms = static_cast<int>(tod.subseconds().count());
    std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                  static_cast<int>(tod.seconds().count()));
    std::string out(text);
    if (ms != 0) {
        std::snprintf(text, sizeof(text), ".%03d", ms);
        out += text;
    }
    return out + "Z";
}

namespace {

// Exactly n digits at text[at...]; advances at.
bool digits(std::string_view text, size_t& at, size_t n, int* value)
{
    if (at + n > text.size()) {
        return false;
    }
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    at += n;
    *value = v;
    return true;
}

bool expect(std::string_view text, size_t& at, char c)
{
    if (at < text.size() && text[at] == c) {
        ++at;
        return true;
    }
    return false;
}

}  // namespace

bool live_utc_parse(std::string_view text, live_utc* out)
{
    size_t at = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!digits(text, at, 4, &y) || !expect(text, at, '-') || !digits(text, at, 2, &mo) || !expect(text, at, '-') ||
        !digits(text, at, 2, &d) || !expect(text, at, 'T') || !digits(text, at, 2, &h) || !expect(text, at, ':') ||
        !digits(text, at, 2, &mi) || !expect(text, at, ':') || !digits(text, at, 2, &s)) {
        return false;
    }
    // ymd.ok() refuses impossible dates such as 2023-02-30 or month 13.
    const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    // A leap second (:60) counts as the first second of the next minute.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60) {
        return false;
    }
    int ms = 0;
    if (expect(text, at, '.')) {
        size_t n = 0;
        // Digits after the third are read and dropped, not rounded: ".12345" gives 123 ms and ".5"
        // gives 500 ms.
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++n) {
            if (n < 3) {
                ms = ms * 10 + (text[at] - '0');
            }
        }
        if (n == 0) {
            return false;
        }
        for (; n < 3; ++n) {
            ms *= 10;
        }
    }
    minutes zone{0};
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at] == '-' ? -1 : 1;
        ++at;
        int zh = 0, zm = 0;
        if (!digits(text, at, 2, &zh) || !expect(text, at, ':') || !digits(text, at, 2, &zm) || zh > 14 || zm > 59) {
            return false;
        }
        // The offset is subtracted below: "10:00:00+02:00" is 08:00:00 UTC.
        zone = minutes(sign * (zh * 60 + zm));
    } else {
        // With no sign the Z is optional; when neither is there, the time is taken as UTC.
        expect(text, at, 'Z');
    }
    // Any character left over, such as a second Z or a blank, makes the whole text invalid.
    if (at != text.size()) {
        return false;
    }
    *out = live_utc(sys_days(ymd)) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms) - zone;
    return true;
}
