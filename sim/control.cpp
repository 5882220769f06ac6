// The control functions zovor_sim.py calls: reset, scripts, the call log, queued events, the session
// and the paper broker. The delivering ones live with their threads in threads.cpp.
#include "simulated_sdk.hpp"

#include <cstring>
#include <string>
#include <utility>

using namespace zsim;

// Back to a fresh SDK; the registered callback stays, as the module registers it only once.
ZSIM_EXPORT void zsim_reset(void) {
    join_deliverers();
    State &s = state();
    Lock lock(s.mutex);
    s.scripts.clear();
    s.log.clear();
    s.events.clear();
    s.sources.clear();
    s.walks.clear();
    s.stop = false;
    s.logging = true;
    s.now_ms = s.start_ms = default_start_ms;
    s.end_ms = default_start_ms + 4 * 60 * minute_ms;
    s.replay_bars = 240;
    s.next_timer_id = 1;
    s.broker = Broker{};
}

// --- scripts and the call log ---

ZSIM_EXPORT void zsim_set_logging(int on) {
    State &s = state();
    Lock lock(s.mutex);
    s.logging = on != 0;
}

ZSIM_EXPORT void zsim_set_status(const char *fn, int status) {
    State &s = state();
    Lock lock(s.mutex);
    script(s, fn).status = status;
}

// The response buffer: `data` of `size` bytes, or a null buffer when data is null. `length` is what
// the SDK reports, normally `size`; anything else stages a broken contract.
ZSIM_EXPORT void zsim_set_response(const char *fn, const char *data, int size, int length) {
    State &s = state();
    Lock lock(s.mutex);
    Script &sc = script(s, fn);
    sc.null_response = data == nullptr;
    sc.response.assign(data ? data : "", data ? static_cast<std::size_t>(size) : 0);
    sc.has_length = true;
    sc.length = length;
}

// The string result (or string out-parameter); null stages a null string.
ZSIM_EXPORT void zsim_set_text(const char *fn, const char *text) {
    State &s = state();
    Lock lock(s.mutex);
    Script &sc = script(s, fn);
    sc.has_text = true;
    sc.null_text = text == nullptr;
    sc.text = text ? text : "";
}

ZSIM_EXPORT int zsim_log_count(void) {
    State &s = state();
    Lock lock(s.mutex);
    return static_cast<int>(s.log.size());
}

// Copies entry i into buf (when it fits) and returns its size, or -1 for no such entry.
ZSIM_EXPORT int zsim_log_entry(int i, char *buf, int capacity) {
    State &s = state();
    Lock lock(s.mutex);
    if (i < 0 || i >= static_cast<int>(s.log.size())) return -1;
    const std::string &e = s.log[static_cast<std::size_t>(i)];
    if (buf && capacity >= static_cast<int>(e.size())) std::memcpy(buf, e.data(), e.size());
    return static_cast<int>(e.size());
}

ZSIM_EXPORT void zsim_clear_log(void) {
    State &s = state();
    Lock lock(s.mutex);
    s.log.clear();
}

// --- queued events ---

// Queues an event. The type is copied as given (it need not be UTF-8); a null `data` stages a null
// payload with the given length, and a length other than the data's size stages a broken one.
ZSIM_EXPORT void zsim_push_event(const char *type, int type_size, const char *data, int size, int length) {
    State &s = state();
    Lock lock(s.mutex);
    Event e;
    e.type.assign(type, static_cast<std::size_t>(type_size));
    e.null_data = data == nullptr;
    if (data) e.data.assign(data, static_cast<std::size_t>(size));
    e.length = length;
    s.events.push_back(std::move(e));
}

ZSIM_EXPORT int zsim_pending_events(void) {
    State &s = state();
    Lock lock(s.mutex);
    return static_cast<int>(s.events.size());
}

// --- the session and the broker ---

// The virtual clock's session: market data and timers fire from start_ms to start_ms + length_ms;
// each subscription replays `bars` events at most.
ZSIM_EXPORT void zsim_set_session(long long start_ms, long long length_ms, int bars) {
    State &s = state();
    Lock lock(s.mutex);
    s.now_ms = s.start_ms = start_ms;
    s.end_ms = start_ms + length_ms;
    s.replay_bars = bars;
}

ZSIM_EXPORT void zsim_enable_broker(double cash) {
    State &s = state();
    Lock lock(s.mutex);
    s.broker = Broker{};
    s.broker.enabled = true;
    s.broker.cash = cash;
}

ZSIM_EXPORT void zsim_broker_summary(double *cash, long long *orders, long long *fills) {
    State &s = state();
    Lock lock(s.mutex);
    *cash = s.broker.cash;
    *orders = s.broker.orders;
    *fills = s.broker.fills;
}
