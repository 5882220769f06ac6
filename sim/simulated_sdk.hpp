// The simulated SDK: every SDK function with its real C type, driven by a script and recording every
// call, for tests, examples and host developers. The zovor_sim package scripts and reads it from Python.
//
// Per function it returns a scripted status (success by default), response bytes and text. It keeps a
// log of each call's arguments as received: strings up to their NUL, requests as pointer, length and
// a copy of their bytes. Events come from a queue and from a virtual clock that drives timers,
// schedules and market-data subscriptions; qki_run delivers them through the registered callback
// until there are none left or qki_stop is called.
//
// One concern per file; this header is what they share (the state, its lock, the call-log writer):
//   scripted.cpp  functions that log their call and answer as scripted
//   clock.cpp     the event queue, the virtual clock with its timers and schedules, the run loop
//   market.cpp    subscriptions replayed on the clock from one price walk per symbol
//   broker.cpp    the paper broker: orders, positions and cash answered from its book
//   threads.cpp   events delivered from threads of the SDK's own, on the calling thread, at exit
//   control.cpp   the zsim_* functions that script and inspect the state
#pragma once

#include "../sdk/zovor.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The SDK's functions are defined at global scope, where a definition whose type disagrees with
// sdk/zovor.h does not compile (inside a namespace it would only warn).
#define ZSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace zsim {

// Status codes of the simulated SDK; qki_strerror has their texts.
enum Status : int {
    ok = 0,
    invalid_argument = 1001,
    no_callback = 1002,
    unknown_timer = 1003,
    order_rejected = 1004,
    no_market_data = 1005,
};

// What one function is scripted to return.
struct Script {
    int status = ok;
    std::string response;        // bytes of the response buffer
    bool null_response = false;  // hand out a null buffer
    bool has_length = false;     // report this length instead of the buffer's size
    int length = 0;
    bool has_text = false;  // string results
    bool null_text = false;
    std::string text;
};

struct Event {
    std::string type;
    std::string data;
    bool null_data = false;
    int length = 0;
};

// A source on the virtual clock: fires at `next`, then every `period` milliseconds.
struct Source {
    enum Kind { timer, user_timer, schedule, bars, ticks } kind;
    Source(Kind k, long long first, long long every) : kind(k), next(first), period(every) {}
    long long next;
    long long period;
    int id = 0;
    std::string symbol, frequency, rule;
    double price = 0;
    int remaining = -1;  // market data: events left in the replay
};

constexpr long long default_start_ms = 1767576600000;  // 2026-01-05 09:30 in Shanghai
constexpr long long minute_ms = 60000;

// One price walk per symbol, shared by its bar and tick subscriptions and by the broker's fills, so
// that every event and every fill of a symbol tells the same market.
struct Walk {
    double price;
    long long at;  // time of the last move
};

struct Position {
    long long volume = 0;
    double cost = 0;
};

// A minimal paper broker: market orders fill at the last price of their symbol's walk.
struct Broker {
    bool enabled = false;
    double cash = 0;
    std::map<std::string, Position> positions;
    int next_order = 1;
    long long orders = 0, fills = 0;
    std::string response;  // the last answer handed out
};

// Looks names up without making a std::string on every call.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

struct State {
    std::recursive_mutex mutex;
    std::unordered_map<std::string, Script, NameHash, std::equal_to<>> scripts;
    std::atomic<bool> logging{true};  // read without the lock on every call
    std::vector<std::string> log;
    std::deque<Event> events;
    qki_event_callback callback = nullptr;
    bool stop = false;
    long long start_ms = default_start_ms;
    long long end_ms = default_start_ms + 4 * 60 * minute_ms;
    long long now_ms = default_start_ms;
    int replay_bars = 240;
    std::vector<Source> sources;
    std::map<std::string, Walk> walks;
    int next_timer_id = 1;
    Broker broker;
    std::string scratch;  // storage for texts made on the fly
};

inline State &state() {
    static State s;
    return s;
}

using Lock = std::lock_guard<std::recursive_mutex>;

// One log entry: the function's name and NUL, then each argument as a tag and its value.
class Call {
public:
    explicit Call(const char *fn) : on_(state().logging) {
        if (on_) buf_.append(fn).push_back('\0');
    }
    ~Call() {
        if (!on_) return;
        State &s = state();
        Lock lock(s.mutex);
        s.log.push_back(std::move(buf_));
    }
    Call &text(const char *p) {
        if (!on_) return *this;
        if (!p) return tag('N');
        std::uint32_t n = static_cast<std::uint32_t>(std::strlen(p));
        tag('s').raw(&n, sizeof n);
        buf_.append(p, n);
        return *this;
    }
    Call &request(const char *p, int len) {
        if (!on_) return *this;
        std::uint64_t address = reinterpret_cast<std::uintptr_t>(p);
        std::uint32_t copied = p && len > 0 ? static_cast<std::uint32_t>(len) : 0;
        tag('r').raw(&address, sizeof address).raw(&len, sizeof len).raw(&copied, sizeof copied);
        if (copied) buf_.append(p, copied);
        return *this;
    }
    Call &i32(int v) { return on_ ? tag('i').raw(&v, sizeof v) : *this; }
    Call &f64(double v) { return on_ ? tag('d').raw(&v, sizeof v) : *this; }
    Call &flag(bool v) {
        unsigned char b = v ? 1 : 0;
        return on_ ? tag('b').raw(&b, 1) : *this;
    }
    Call &pointer(const void *p) {
        std::uint64_t address = reinterpret_cast<std::uintptr_t>(p);
        return on_ ? tag('p').raw(&address, sizeof address) : *this;
    }

private:
    Call &tag(char t) {
        buf_.push_back(t);
        return *this;
    }
    Call &raw(const void *p, std::size_t n) {
        buf_.append(static_cast<const char *>(p), n);
        return *this;
    }
    bool on_;
    std::string buf_;
};

// What one file offers the others, each defined in the file named. Those given the State expect its
// lock held; the others take what they need.

// scripted.cpp: a function's script, made on first use; its scripted status, success by default.
Script &script(State &s, const char *fn);
int scripted_status(const char *fn);

// clock.cpp: queues an event for the run loop; a time as exchange time text, "YYYY-MM-DD hh:mm:ss".
void queue_event(State &s, std::string type, std::string data);
std::string format_time(long long ms);

// market.cpp: queues the next bar or tick of a market-data source that is due.
void market_event(State &s, Source &src);

// broker.cpp: answers a broker request from the book when the broker is on and `fn` is not scripted.
bool broker_answer(const char *fn, const char *req, int len, char **res, int *res_len, int &status);

// threads.cpp: waits for the SDK's own delivering threads; returns what they delivered since the last
// wait.
long long join_deliverers();

}  // namespace zsim
