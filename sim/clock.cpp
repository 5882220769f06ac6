// The event queue and the virtual clock that feeds it: timers, schedules and market data fire in time
// order within the session, and the run loop hands each event to the registered callback.
#include "simulated_sdk.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

using namespace zsim;

namespace zsim {

// The reported length is always the data size here; zsim_push_event is the path that stages a
// different length or a null payload.
void queue_event(State &s, std::string type, std::string data) {
    Event e{std::move(type), std::move(data)};
    e.length = static_cast<int>(e.data.size());
    s.events.push_back(std::move(e));
}

std::string format_time(long long ms) {
    // Shifting by eight hours before splitting into days makes the date and time those of exchange
    // time.
    long long secs = ms / 1000 + 8 * 3600;  // exchange time, UTC+8
    long long days = secs / 86400, rem = secs % 86400;
    // Civil date from days since 1970-01-01.
    long long z = days + 719468, era = z / 146097, doe = z - era * 146097;
    // For ms 0: secs 28800, days 0, rem 28800; then z 719468, era 4, doe 135080, yoe 369, doy 306,
    // mp 10, d 1, m 1, and year 1969 becomes 1970 below, giving 1970-01-01 08:00:00.
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    char buf[64];
    // The day count runs its years from March, so January and February belong to the next calendar
    // year.
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", y + (m <= 2), m, d, rem / 3600,
                  rem / 60 % 60, rem % 60);
    return buf;
}

}  // namespace zsim

namespace {

// Queues the events of the earliest due source; false when no source fires before the session ends.
bool advance_clock(State &s) {
    Source *due = nullptr;
    for (Source &src : s.sources) {
        // Exhausted sources and those due after the session end are never picked.
        if (src.remaining == 0 || src.next > s.end_ms) continue;
        // Strict less-than leaves a tie with the source listed first.
        if (!due || src.next < due->next) due = &src;
    }
    if (!due) return false;
    // The clock jumps straight to the due time; nothing else moves it forward.
    s.now_ms = due->next;
    char buf[256];
    switch (due->kind) {
        case Source::timer:
            std::snprintf(buf, sizeof buf, "{\"now\": %lld}", s.now_ms);
            queue_event(s, "timer", buf);
            break;
        case Source::user_timer:
            std::snprintf(buf, sizeof buf, "{\"timer_id\": %d, \"now\": %lld}", due->id, s.now_ms);
            queue_event(s, "user_timer", buf);
            break;
        case Source::schedule:
            std::snprintf(buf, sizeof buf, "{\"rule\": \"%s\", \"now\": \"%s\"}", due->rule.c_str(),
                          format_time(s.now_ms).c_str());
            queue_event(s, "schedule", buf);
            break;
        case Source::bars:
        case Source::ticks:
            market_event(s, *due);
            // Only market sources count down here; once the count reaches zero the source is no
            // longer picked.
            if (due->remaining > 0) due->remaining--;
            break;
    }
    // The next firing is set one period later whether or not the source is now exhausted.
    due->next += due->period;
    return true;
}

// Delivers at most one event; the lock is never held while the callback runs.
bool deliver_one() {
    State &s = state();
    Event e;
    qki_event_callback cb;
    {
        Lock lock(s.mutex);
        // Time advances only when the queue is empty, so pushed and broker events go out before
        // the next timed one; every branch of advance_clock queues an event, so a true result
        // leaves one to pop.
        if (s.events.empty() && !advance_clock(s)) return false;
        e = std::move(s.events.front());
        s.events.pop_front();
        cb = s.callback;
    }
    // A null payload is passed as a null pointer with its stored length, which need not match the
    // data.
    if (cb) cb(e.type.c_str(), e.null_data ? nullptr : e.data.data(), e.length);
    return true;
}

}  // namespace

// --- run loop ---

ZSIM_EXPORT int qki_set_event_callback_pb(qki_event_callback cb) {
    Call("qki_set_event_callback_pb").pointer(reinterpret_cast<const void *>(cb));
    State &s = state();
    Lock lock(s.mutex);
    s.callback = cb;
    return ok;
}

ZSIM_EXPORT int qki_run(void) {
    Call("qki_run");
    State &s = state();
    {
        Lock lock(s.mutex);
        // Without a callback the run fails at once; stop is cleared so an earlier qki_stop does
        // not end this run.
        if (!s.callback) return no_callback;
        s.stop = false;
    }
    // Stop is checked before each event, so qki_stop called from a callback ends the run after
    // that event; the run also ends when nothing is queued or due before the session end.
    for (;;) {
        {
            Lock lock(s.mutex);
            if (s.stop) break;
        }
        if (!deliver_one()) break;
    }
    // The status is the scripted one, not the reason the loop ended.
    return scripted_status("qki_run");
}

ZSIM_EXPORT int qki_poll(void) {
    Call("qki_poll");
    // Returns 1 when an event was delivered and 0 when nothing was queued or due.
    return deliver_one() ? 1 : 0;
}

ZSIM_EXPORT int qki_stop(void) {
    Call("qki_stop");
    State &s = state();
    Lock lock(s.mutex);
    s.stop = true;
    return scripted_status("qki_stop");
}

// --- timers and schedules ---

ZSIM_EXPORT int qki_set_timer(int interval) {
    Call("qki_set_timer").i32(interval);
    State &s = state();
    Lock lock(s.mutex);
    // There is one repeating timer: the old one is removed first, so even a rejected interval
    // clears it.
    std::erase_if(s.sources, [](const Source &src) { return src.kind == Source::timer; });
    if (interval <= 0) return invalid_argument;
    s.sources.push_back({Source::timer, s.now_ms + interval, interval});
    return ok;
}

ZSIM_EXPORT int qki_user_timer(int period, int start_delay) {
    Call("qki_user_timer").i32(period).i32(start_delay);
    State &s = state();
    Lock lock(s.mutex);
    // Errors come back negated; ids count up from next_timer_id, which a reset sets to 1.
    if (period <= 0 || start_delay < 0) return -invalid_argument;
    Source src{Source::user_timer, s.now_ms + start_delay, period};
    src.id = s.next_timer_id++;
    s.sources.push_back(src);
    return src.id;
}

ZSIM_EXPORT int qki_user_timer_stop(int timer_id) {
    Call("qki_user_timer_stop").i32(timer_id);
    State &s = state();
    Lock lock(s.mutex);
    auto removed = std::erase_if(
        s.sources, [&](const Source &src) { return src.kind == Source::user_timer && src.id == timer_id; });
    // erase_if returns how many were removed, so zero means no live user timer had that id.
    return removed ? ok : unknown_timer;
}

ZSIM_EXPORT int qki_schedule(const char *date_rule, const char *time_rule) {
    Call("qki_schedule").text(date_rule).text(time_rule);
    State &s = state();
    Lock lock(s.mutex);
    int h = 0, m = 0, sec = 0;
    // At least hour and minute must parse; seconds default to 0.
    if (!time_rule || std::sscanf(time_rule, "%d:%d:%d", &h, &m, &sec) < 2) return invalid_argument;
    // The first occurrence of that exchange time (UTC+8) at or after the clock, then daily.
    long long day_ms = 24 * 60 * minute_ms;
    long long local = s.now_ms + 8 * 3600 * 1000LL;
    // Start of the exchange day plus the time of day, shifted back to UTC: for 09:30 with the
    // exchange clock at 10:00 this lands earlier today, and the next line moves it to tomorrow
    // 09:30.
    long long at = local - local % day_ms + ((h * 60LL + m) * 60 + sec) * 1000 - 8 * 3600 * 1000LL;
    if (at < s.now_ms) at += day_ms;
    Source src{Source::schedule, at, day_ms};
    // The date rule is only echoed in the event text; it does not limit which days fire.
    src.rule = std::string(date_rule ? date_rule : "") + " " + time_rule;
    s.sources.push_back(src);
    return ok;
}

// --- the clock ---

ZSIM_EXPORT long long qki_now(void) {
    Call("qki_now");
    State &s = state();
    Lock lock(s.mutex);
    return s.now_ms;
}

ZSIM_EXPORT double qki_now_plus(void) {
    Call("qki_now_plus");
    State &s = state();
    Lock lock(s.mutex);
    // The same clock in seconds, with the milliseconds as the fraction.
    return static_cast<double>(s.now_ms) / 1000.0;
}
