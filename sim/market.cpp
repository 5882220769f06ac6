// Market data on the virtual clock: each subscription replays bars or ticks of its symbol, all drawn
// from the symbol's one deterministic price walk.
#include "simulated_sdk.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace zsim;

namespace {

constexpr long long walk_step_ms = 3000;  // the price walk moves once per tick interval

long long frequency_ms(const std::string &f) {
    if (f == "tick") return 3000;
    if (f == "1d") return 24 * 60 * minute_ms;
    char *end = nullptr;
    long long n = std::strtoll(f.c_str(), &end, 10);
    if (n <= 0) return minute_ms;
    if (*end == 's') return n * 1000;
    if (*end == 'm') return n * minute_ms;
    return minute_ms;
}

double seed_price(const std::string &symbol) {
    unsigned h = 2166136261u;
    for (unsigned char c : symbol) h = (h ^ c) * 16777619u;
    return 10.0 + (h % 9000) / 100.0;
}

// A deterministic walk: the same symbol gives the same prices in every run. Each move comes from a
// full 64-bit mix of the time and the symbol, so that successive moves are independent.
double step(double price, long long t, const std::string &symbol) {
    std::uint64_t z = 1469598103934665603ull;
    for (unsigned char c : symbol) z = (z ^ c) * 1099511628211ull;
    z ^= static_cast<std::uint64_t>(t / 1000) * 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    double move = (static_cast<int>(z % 2001) - 1000) / 1000.0 * 0.002;
    return std::round(price * (1.0 + move) * 100.0) / 100.0;
}

// The symbol's walk moved on to time t; a symbol seen for the first time starts now at its seed price.
double price_at(State &s, const std::string &symbol, long long t) {
    Walk &w = s.walks.try_emplace(symbol, Walk{seed_price(symbol), s.now_ms}).first->second;
    for (; w.at + walk_step_ms <= t; w.at += walk_step_ms) w.price = step(w.price, w.at + walk_step_ms, symbol);
    return w.price;
}

}  // namespace

namespace zsim {

void market_event(State &s, Source &src) {
    char buf[512];
    double open = src.price;  // this subscription's previous price
    double close = price_at(s, src.symbol, src.next);
    double high = std::max(open, close) + 0.01, low = std::min(open, close) - 0.01;
    long long volume = 1000 + static_cast<long long>(std::fabs(close - open) * 100000) % 9000;
    src.price = close;
    if (src.kind == Source::ticks) {
        std::snprintf(buf, sizeof buf,
                      "{\"symbol\": \"%s\", \"created_at\": \"%s\", \"price\": %.2f, \"open\": %.2f, \"high\": %.2f, "
                      "\"low\": %.2f, \"last_volume\": %lld, \"quotes\": [{\"bid_p\": %.2f, \"bid_v\": 100, "
                      "\"ask_p\": %.2f, \"ask_v\": 100}]}",
                      src.symbol.c_str(), format_time(src.next).c_str(), close, open, high, low, volume, close - 0.01,
                      close + 0.01);
        queue_event(s, "tick", buf);
    } else {
        std::snprintf(buf, sizeof buf,
                      "{\"symbol\": \"%s\", \"frequency\": \"%s\", \"bob\": \"%s\", \"eob\": \"%s\", \"open\": %.2f, "
                      "\"high\": %.2f, \"low\": %.2f, \"close\": %.2f, \"volume\": %lld}",
                      src.symbol.c_str(), src.frequency.c_str(), format_time(src.next - src.period).c_str(),
                      format_time(src.next).c_str(), open, high, low, close, volume);
        queue_event(s, "bar", buf);
    }
}

}  // namespace zsim

ZSIM_EXPORT int qki_subscribe(const char *symbols, const char *frequency, bool unsubscribe_previous) {
    Call("qki_subscribe").text(symbols).text(frequency).flag(unsubscribe_previous);
    State &s = state();
    Lock lock(s.mutex);
    if (!symbols || !frequency) return invalid_argument;
    if (unsubscribe_previous)
        std::erase_if(s.sources,
                      [](const Source &src) { return src.kind == Source::bars || src.kind == Source::ticks; });
    std::string list = symbols, freq = frequency;
    long long period = frequency_ms(freq);
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        std::string symbol = list.substr(at, end - at);
        at = end + 1;
        if (symbol.empty()) continue;
        // Subscribing again to what is subscribed changes nothing: one source, one event each time.
        if (std::any_of(s.sources.begin(), s.sources.end(), [&](const Source &src) {
                return (src.kind == Source::bars || src.kind == Source::ticks) && src.symbol == symbol &&
                       src.frequency == freq;
            }))
            continue;
        Source src{freq == "tick" ? Source::ticks : Source::bars, s.now_ms + period, period};
        src.symbol = symbol;
        src.frequency = freq;
        src.price = price_at(s, symbol, s.now_ms);
        src.remaining = s.replay_bars;
        s.sources.push_back(src);
    }
    return ok;
}

ZSIM_EXPORT int qki_unsubscribe(const char *symbols, const char *frequency) {
    Call("qki_unsubscribe").text(symbols).text(frequency);
    State &s = state();
    Lock lock(s.mutex);
    if (!symbols || !frequency) return invalid_argument;
    std::string list = std::string(",") + symbols + ",", freq = frequency;
    std::erase_if(s.sources, [&](const Source &src) {
        return (src.kind == Source::bars || src.kind == Source::ticks) && src.frequency == freq &&
               (list == ",*," || list.find("," + src.symbol + ",") != std::string::npos);
    });
    return ok;
}
