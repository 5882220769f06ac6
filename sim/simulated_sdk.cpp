// The simulated SDK: every SDK function with its real C type, driven by a script and recording every
// call, for tests, examples and host developers. zovor_sim.py scripts and reads it from Python.
//
// Per function it returns a scripted status (success by default), response bytes and text. It keeps a
// log of each call's arguments as received: strings up to their NUL, requests as pointer, length and
// a copy of their bytes. Events come from a queue and from a virtual clock that drives timers,
// schedules and market-data subscriptions; qki_run delivers them through the registered callback
// until there are none left or qki_stop is called.
#include "../sdk/zovor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#define ZSIM_EXPORT extern "C" __attribute__((visibility("default")))

#define ZSIM_REQUEST_RESPONSE(X) \
    X(qki_current_price_pb) X(qki_place_order_pb) X(qki_last_tick_pb) X(qki_get_unfinished_orders_pb) \
    X(qki_get_orders_pb) X(qki_close_all_positions_pb) X(qki_get_execution_reports_pb) X(qki_get_cash_pb) \
    X(qki_get_positions_pb) X(qki_get_account_status_pb) X(qki_raw_func_pb) X(qki_repay_cash_directly_pb) \
    X(qki_get_collateral_instruments_pb) X(qki_get_borrowable_instruments_pb) \
    X(qki_get_borrowable_instruments_positions_pb) X(qki_get_credit_contracts_pb) X(qki_get_credit_cash_pb) \
    X(qki_get_ipo_quota_pb) X(qki_get_ipo_instruments_pb) X(qki_get_ipo_match_number_pb) \
    X(qki_get_ipo_lot_info_pb) X(qki_get_parameters_pb) X(qki_history_ticks_l2_pb) X(qki_history_bars_l2_pb) \
    X(qki_history_transaction_l2_pb) X(qki_place_algo_orders_pb) X(qki_get_algo_orders_pb) \
    X(qki_history_order_l2_pb) X(qki_history_order_queue_l2_pb) X(qki_get_entrustable_volume_by_symbol_pb) \
    X(qki_get_symbol_infos) X(qki_get_symbols_v2) X(qki_get_history_symbol) X(qki_get_trading_session) \
    X(qki_get_contract_expire_rest_days) X(qki_stk_get_industry_category) X(qki_stk_get_industry_constituents) \
    X(qki_stk_get_symbol_industry) X(qki_stk_get_sector_category) X(qki_stk_get_sector_constituents) \
    X(qki_stk_get_symbol_sector) X(qki_stk_get_index_constituents) X(qki_stk_get_index_history_constituents) \
    X(qki_stk_get_dividend) X(stk_get_ration) X(qki_stk_get_adj_factor) X(qki_stk_get_shareholder_num) \
    X(qki_stk_get_top_shareholder) X(qki_stk_get_share_change) X(qki_stk_get_fundamentals_balance) \
    X(qki_stk_get_fundamentals_balance_pt) X(qki_stk_get_fundamentals_cashflow) \
    X(qki_stk_get_fundamentals_cashflow_pt) X(qki_stk_get_fundamentals_income) \
    X(qki_stk_get_fundamentals_income_pt) X(qki_stk_get_finance_prime) X(qki_stk_get_finance_prime_pt) \
    X(qki_stk_get_finance_deriv) X(qki_stk_get_finance_deriv_pt) X(qki_stk_get_daily_valuation) \
    X(qki_stk_get_daily_valuation_pt) X(qki_stk_get_daily_mktvalue) X(qki_stk_get_daily_mktvalue_pt) \
    X(qki_stk_get_daily_basic) X(qki_stk_get_daily_basic_pt) X(qki_fut_get_continuous_contracts) \
    X(qki_fut_get_contract_info) X(qki_fut_get_transaction_ranking) X(qki_fut_get_transaction_rankings) \
    X(qki_fut_get_warehouse_receipt) X(qki_fnd_get_etf_components) X(qki_fnd_get_portfolio) \
    X(qki_fnd_get_net_value) X(qki_fnd_get_adj_factor) X(qki_fnd_get_dividend) X(qki_fnd_get_split) \
    X(qki_bnd_get_conversion_price) X(qki_bnd_get_call_info) X(qki_bnd_get_put_info) \
    X(qki_bnd_get_amount_change) X(qki_get_trading_dates_by_year) X(qki_option_comb_entrust_pb) \
    X(qki_option_sep_entrust_pb) X(qki_get_option_combinable_pb) X(qki_get_option_comb_position_pb) \
    X(qki_get_fundamentals) X(qki_get_fundamentals_n) X(qki_get_instrumentInfos) \
    X(qki_get_fuzzy_match_instrumentInfos) X(qki_get_history_instruments) X(qki_get_constituents) \
    X(qki_get_sector) X(qki_get_industry) X(qki_get_concept) X(qki_get_trading_dates) \
    X(qki_get_previous_trading_date) X(qki_get_next_trading_date) X(qki_get_dividends) \
    X(qki_get_dividends_snapshot) X(qki_get_continuous_contracts) X(qki_get_varietyinfos) \
    X(qki_get_trading_time) X(qki_option_get_symbols_by_exchange) X(qki_option_get_symbols_by_in_at_out) \
    X(qki_option_get_delisted_dates) X(qki_option_get_exercise_prices) X(qki_history_ticks_pb) \
    X(qki_history_bars_pb) X(qki_history_ticks_n_pb) X(qki_history_bars_n_pb) X(qki_get_instruments) \
    X(qki_get_trading_times_ext) X(qki_get_convertible_bond_call_info) X(qki_get_previous_n_trading_dates) \
    X(qki_get_next_n_trading_dates) X(qki_stk_abnor_change_stocks) X(qki_stk_abnor_change_detail) \
    X(qki_stk_quota_shszhk_infos) X(qki_stk_hk_inst_holding_detail_info) X(qki_stk_hk_inst_holding_info) \
    X(qki_stk_active_stock_top10_shszhk_info) X(qki_stk_get_money_flow) X(qki_stk_get_finance_audit) \
    X(qki_stk_get_finance_forecast) X(qki_fnd_get_share) X(qki_bnd_get_analysis) X(qki_get_cash_pb_v2) \
    X(qki_get_positions_pb_v2) X(qki_get_instrument_pool_by_name_pb) X(qki_get_instrument_pools_pb) \
    X(qki_get_open_call_auction)

#define ZSIM_STATUS_ONLY(X)                                                                                \
    X(qki_del_instrument_pool_by_name_pb) X(qki_set_instrument_pool_symbols_pb) X(qki_pause_algo_orders_pb) \
    X(qki_cancel_algo_orders_pb) X(qki_cancel_orders_pb) X(qki_cancel_all_orders_pb) X(qki_set_parameters_pb) \
    X(qki_add_parameters_pb) X(qki_log_pb)

namespace {

// Status codes of the simulated SDK, with their texts for qki_strerror.
enum Status : int {
    ok = 0,
    invalid_argument = 1001,
    no_callback = 1002,
    unknown_timer = 1003,
    order_rejected = 1004,
    no_market_data = 1005,
};

const char *status_text(int code) {
    switch (code) {
    case ok: return "success";
    case invalid_argument: return "invalid argument";
    case no_callback: return "no event callback registered";
    case unknown_timer: return "unknown timer";
    case order_rejected: return "order rejected";
    case no_market_data: return "no market data for the symbol";
    default: return nullptr;
    }
}

// What one function is scripted to return.
struct Script {
    int status = ok;
    std::string response;        // bytes of the response buffer
    bool null_response = false;  // hand out a null buffer
    bool has_length = false;     // report this length instead of the buffer's size
    int length = 0;
    bool has_text = false;       // string results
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
constexpr long long walk_step_ms = 3000;  // the price walk moves once per tick interval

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

State &state() {
    static State s;
    return s;
}

using Lock = std::lock_guard<std::recursive_mutex>;

Script &script(State &s, const char *fn) {
    auto it = s.scripts.find(std::string_view(fn));
    return it != s.scripts.end() ? it->second : s.scripts[fn];
}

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

int scripted_status(const char *fn) {
    State &s = state();
    Lock lock(s.mutex);
    auto it = s.scripts.find(std::string_view(fn));
    return it == s.scripts.end() ? ok : it->second.status;
}

// Hands out a function's scripted response; the buffer stays ours until it is scripted again.
int respond(const char *fn, char **res, int *res_len) {
    State &s = state();
    Lock lock(s.mutex);
    Script &sc = script(s, fn);
    *res = sc.null_response ? nullptr : sc.response.data();
    *res_len = sc.has_length ? sc.length : static_cast<int>(sc.response.size());
    return sc.status;
}

const char *scripted_text(const char *fn, const char *fallback) {
    State &s = state();
    Lock lock(s.mutex);
    Script &sc = script(s, fn);
    if (sc.null_text) return nullptr;
    return sc.has_text ? sc.text.c_str() : fallback;
}

void queue_event(State &s, std::string type, std::string data) {
    Event e{std::move(type), std::move(data)};
    e.length = static_cast<int>(e.data.size());
    s.events.push_back(std::move(e));
}

// --- market data on the virtual clock ---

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

std::string format_time(long long ms) {
    long long secs = ms / 1000 + 8 * 3600;  // exchange time, UTC+8
    long long days = secs / 86400, rem = secs % 86400;
    // Civil date from days since 1970-01-01.
    long long z = days + 719468, era = z / 146097, doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", y + (m <= 2), m, d, rem / 3600,
                  rem / 60 % 60, rem % 60);
    return buf;
}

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

// Queues the events of the earliest due source; false when no source fires before the session ends.
bool advance_clock(State &s) {
    Source *due = nullptr;
    for (Source &src : s.sources) {
        if (src.remaining == 0 || src.next > s.end_ms) continue;
        if (!due || src.next < due->next) due = &src;
    }
    if (!due) return false;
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
        if (due->remaining > 0) due->remaining--;
        break;
    }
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
        if (s.events.empty() && !advance_clock(s)) return false;
        e = std::move(s.events.front());
        s.events.pop_front();
        cb = s.callback;
    }
    if (cb) cb(e.type.c_str(), e.null_data ? nullptr : e.data.data(), e.length);
    return true;
}

// --- the paper broker ---

// Reads "key": value from a flat JSON-like request; good enough for the requests the examples send.
std::string field(const std::string &req, const char *key) {
    std::string pattern = std::string("\"") + key + "\"";
    std::size_t at = req.find(pattern);
    if (at == std::string::npos) return {};
    at = req.find(':', at + pattern.size());
    if (at == std::string::npos) return {};
    at = req.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos) return {};
    if (req[at] == '"') {
        std::size_t end = req.find('"', at + 1);
        return req.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    }
    std::size_t end = req.find_first_of(",}", at);
    return req.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

int place_order(State &s, const std::string &req, std::string &response) {
    Broker &b = s.broker;
    std::string symbol = field(req, "symbol");
    long long volume = std::atoll(field(req, "volume").c_str());
    int side = std::atoi(field(req, "side").c_str());  // 1 buy, 2 sell
    auto price = s.walks.find(symbol);
    int id = b.next_order++;
    b.orders++;
    char buf[512];
    if (price == s.walks.end() || volume <= 0 || (side != 1 && side != 2)) {
        std::snprintf(buf, sizeof buf, "{\"order_id\": %d, \"symbol\": \"%s\", \"status\": \"rejected\"}", id,
                      symbol.c_str());
        response = buf;
        queue_event(s, "order_status", buf);
        return order_rejected;
    }
    double last = price->second.price;
    double amount = last * static_cast<double>(volume);
    Position &p = b.positions[symbol];
    if (side == 1) {
        if (amount > b.cash) {
            std::snprintf(buf, sizeof buf,
                          "{\"order_id\": %d, \"symbol\": \"%s\", \"status\": \"rejected\", \"reason\": \"cash\"}", id,
                          symbol.c_str());
            response = buf;
            queue_event(s, "order_status", buf);
            return order_rejected;
        }
        b.cash -= amount;
        p.cost += amount;
        p.volume += volume;
    } else {
        long long sold = std::min(volume, p.volume);
        if (sold <= 0) {
            std::snprintf(buf, sizeof buf,
                          "{\"order_id\": %d, \"symbol\": \"%s\", \"status\": \"rejected\", \"reason\": \"position\"}",
                          id, symbol.c_str());
            response = buf;
            queue_event(s, "order_status", buf);
            return order_rejected;
        }
        double average = p.volume ? p.cost / static_cast<double>(p.volume) : 0;
        volume = sold;
        amount = last * static_cast<double>(sold);
        b.cash += amount;
        p.cost -= average * static_cast<double>(sold);
        p.volume -= sold;
    }
    b.fills++;
    std::snprintf(buf, sizeof buf, "{\"order_id\": %d, \"symbol\": \"%s\", \"status\": \"accepted\"}", id,
                  symbol.c_str());
    response = buf;
    std::snprintf(buf, sizeof buf,
                  "{\"order_id\": %d, \"symbol\": \"%s\", \"side\": %d, \"volume\": %lld, \"price\": %.2f, "
                  "\"amount\": %.2f}",
                  id, symbol.c_str(), side, volume, last, amount);
    queue_event(s, "execrpt", buf);
    return ok;
}

std::string positions_json(const State &s) {
    std::string out = "[";
    for (const auto &[symbol, p] : s.broker.positions) {
        if (p.volume == 0) continue;
        char buf[256];
        auto last = s.walks.find(symbol);
        std::snprintf(buf, sizeof buf, "%s{\"symbol\": \"%s\", \"volume\": %lld, \"cost\": %.2f, \"price\": %.2f}",
                      out.size() > 1 ? ", " : "", symbol.c_str(), p.volume, p.cost,
                      last == s.walks.end() ? 0.0 : last->second.price);
        out += buf;
    }
    return out + "]";
}

// Broker requests answer from the book when the broker is on and the function is not scripted.
bool broker_answer(const char *fn, const char *req, int len, char **res, int *res_len, int &status) {
    State &s = state();
    Lock lock(s.mutex);
    if (!s.broker.enabled || s.scripts.contains(std::string_view(fn))) return false;
    std::string request(req && len > 0 ? std::string(req, static_cast<std::size_t>(len)) : std::string());
    std::string &out = s.broker.response;
    if (!std::strcmp(fn, "qki_place_order_pb")) {
        status = place_order(s, request, out);
    } else if (!std::strcmp(fn, "qki_get_positions_pb")) {
        out = positions_json(s);
        status = ok;
    } else if (!std::strcmp(fn, "qki_get_cash_pb")) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "{\"available\": %.2f}", s.broker.cash);
        out = buf;
        status = ok;
    } else {
        return false;
    }
    *res = out.data();
    *res_len = static_cast<int>(out.size());
    return true;
}

}  // namespace

// --- request/response ---

#define ZSIM_DEFINE_REQUEST_RESPONSE(fn)                                                                    \
    ZSIM_EXPORT int fn(const char *req, int req_len, char **res, int *res_len) {                            \
        Call(#fn).request(req, req_len);                                                                     \
        int status;                                                                                          \
        if (broker_answer(#fn, req, req_len, res, res_len, status)) return status;                          \
        return respond(#fn, res, res_len);                                                                   \
    }
ZSIM_REQUEST_RESPONSE(ZSIM_DEFINE_REQUEST_RESPONSE)

#define ZSIM_DEFINE_STATUS_ONLY(fn)                                                                         \
    ZSIM_EXPORT int fn(const char *req, int req_len) {                                                      \
        Call(#fn).request(req, req_len);                                                                     \
        return scripted_status(#fn);                                                                         \
    }
ZSIM_STATUS_ONLY(ZSIM_DEFINE_STATUS_ONLY)

// --- keyed responses ---

ZSIM_EXPORT int qki_get_child_orders_pb(const char *account_id, const char *algo_id, char **res, int *res_len) {
    Call("qki_get_child_orders_pb").text(account_id).text(algo_id);
    return respond("qki_get_child_orders_pb", res, res_len);
}

ZSIM_EXPORT int qki_algo_order_batch_pb(const char *req, int req_len, const char *algo_name, const char *algo_params,
                                        char **res, int *res_len) {
    Call("qki_algo_order_batch_pb").request(req, req_len).text(algo_name).text(algo_params);
    return respond("qki_algo_order_batch_pb", res, res_len);
}

ZSIM_EXPORT int qki_current_pb(const char *symbols, bool include_call_auction, const char *fields, char **res,
                               int *res_len) {
    Call("qki_current_pb").text(symbols).flag(include_call_auction).text(fields);
    return respond("qki_current_pb", res, res_len);
}

ZSIM_EXPORT int qki_get_account_info_pb(char **res, int *res_len) {
    Call("qki_get_account_info_pb");
    return respond("qki_get_account_info_pb", res, res_len);
}

ZSIM_EXPORT int qki_get_serv_addr(const char *serv_id, char **addr) {
    Call("qki_get_serv_addr").text(serv_id);
    *addr = const_cast<char *>(scripted_text("qki_get_serv_addr", "127.0.0.1:7001"));
    return scripted_status("qki_get_serv_addr");
}

// --- plain values ---

#define ZSIM_TEXT_SETTER(fn, a)                                                                             \
    ZSIM_EXPORT int fn(const char *a) {                                                                     \
        Call(#fn).text(a);                                                                                   \
        return scripted_status(#fn);                                                                         \
    }
#define ZSIM_INT_SETTER(fn, a)                                                                              \
    ZSIM_EXPORT int fn(int a) {                                                                             \
        Call(#fn).i32(a);                                                                                    \
        return scripted_status(#fn);                                                                         \
    }
#define ZSIM_NO_ARGUMENTS(fn)                                                                               \
    ZSIM_EXPORT int fn(void) {                                                                              \
        Call(#fn);                                                                                           \
        return scripted_status(#fn);                                                                         \
    }

ZSIM_TEXT_SETTER(qki_set_token, token)
ZSIM_TEXT_SETTER(qki_set_apitoken, token)
ZSIM_TEXT_SETTER(qki_set_serv_addr, addr)
ZSIM_TEXT_SETTER(qki_set_strategy_id, strategy_id)
ZSIM_TEXT_SETTER(qki_set_account_id, account_ids)
ZSIM_TEXT_SETTER(qki_set_mfp, mfp)
ZSIM_INT_SETTER(qki_set_max_wait_time, max_wait_time)
ZSIM_INT_SETTER(qki_set_backtest_threadnum, n)
ZSIM_INT_SETTER(qki_set_backtest_intraday, req)
ZSIM_INT_SETTER(qki_smart_reorder_cancel, reorder_id)
ZSIM_NO_ARGUMENTS(qki_set_simtrade_only)
ZSIM_NO_ARGUMENTS(qki_use_dsproxy)
ZSIM_NO_ARGUMENTS(qki_init)
ZSIM_NO_ARGUMENTS(qki_get_stop_error_code)

ZSIM_EXPORT const char *qki_get_encrypted_token(void) {
    Call("qki_get_encrypted_token");
    return scripted_text("qki_get_encrypted_token", "sim-encrypted-token");
}

ZSIM_EXPORT const char *qki_get_orgcode(void) {
    Call("qki_get_orgcode");
    return scripted_text("qki_get_orgcode", "sim-org");
}

ZSIM_EXPORT const char *qki_get_c_version(void) {
    Call("qki_get_c_version");
    return scripted_text("qki_get_c_version", "zovor-sim 1.0");
}

ZSIM_EXPORT const char *qki_get_ext_errormsg(void) {
    Call("qki_get_ext_errormsg");
    return scripted_text("qki_get_ext_errormsg", "");
}

ZSIM_EXPORT const char *qki_strerror(int errorno) {
    Call("qki_strerror").i32(errorno);
    State &s = state();
    Lock lock(s.mutex);
    Script &sc = script(s, "qki_strerror");
    if (sc.null_text) return nullptr;
    if (sc.has_text) return sc.text.c_str();
    const char *known = status_text(errorno);
    if (known) return known;
    s.scratch = "unknown error " + std::to_string(errorno);
    return s.scratch.c_str();
}

ZSIM_EXPORT int qki_set_serv_addr_v5(const char *addr, const char *orgcode, const char *site_id) {
    Call("qki_set_serv_addr_v5").text(addr).text(orgcode).text(site_id);
    return scripted_status("qki_set_serv_addr_v5");
}

ZSIM_EXPORT int qki_set_ctp_md_info(const char *front_addresses, const char *user_name, const char *password) {
    Call("qki_set_ctp_md_info").text(front_addresses).text(user_name).text(password);
    return scripted_status("qki_set_ctp_md_info");
}

ZSIM_EXPORT int qki_set_version(const char *sdk_version, const char *sdk_lang, const char *third, const char *fourth) {
    Call("qki_set_version").text(sdk_version).text(sdk_lang).text(third).text(fourth);
    return scripted_status("qki_set_version");
}

ZSIM_EXPORT int qki_set_mode_consistency(bool mode) {
    Call("qki_set_mode_consistency").flag(mode);
    return scripted_status("qki_set_mode_consistency");
}

ZSIM_EXPORT int qki_set_backtest_config(const char *start_time, const char *end_time, double initial_cash,
                                        double transaction_ratio, double commission_ratio, double commission_unit,
                                        double slippage_ratio, double option_float_margin_ratio1,
                                        double option_float_margin_ratio2, int adjust, int match_mode,
                                        int check_cache) {
    Call("qki_set_backtest_config")
        .text(start_time)
        .text(end_time)
        .f64(initial_cash)
        .f64(transaction_ratio)
        .f64(commission_ratio)
        .f64(commission_unit)
        .f64(slippage_ratio)
        .f64(option_float_margin_ratio1)
        .f64(option_float_margin_ratio2)
        .i32(adjust)
        .i32(match_mode)
        .i32(check_cache);
    return scripted_status("qki_set_backtest_config");
}

ZSIM_EXPORT int qki_smart_reorder(const char *symbol, double price, int volume, int side, int order_type,
                                  int position_effect, int repeat_n, int max_price_offset, int time_out, int time_wait,
                                  const char *account) {
    Call("qki_smart_reorder")
        .text(symbol)
        .f64(price)
        .i32(volume)
        .i32(side)
        .i32(order_type)
        .i32(position_effect)
        .i32(repeat_n)
        .i32(max_price_offset)
        .i32(time_out)
        .i32(time_wait)
        .text(account);
    return scripted_status("qki_smart_reorder");
}

// --- run loop, timers, schedules, subscriptions ---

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
        if (!s.callback) return no_callback;
        s.stop = false;
    }
    for (;;) {
        {
            Lock lock(s.mutex);
            if (s.stop) break;
        }
        if (!deliver_one()) break;
    }
    return scripted_status("qki_run");
}

ZSIM_EXPORT int qki_poll(void) {
    Call("qki_poll");
    return deliver_one() ? 1 : 0;
}

ZSIM_EXPORT int qki_stop(void) {
    Call("qki_stop");
    State &s = state();
    Lock lock(s.mutex);
    s.stop = true;
    return scripted_status("qki_stop");
}

ZSIM_EXPORT int qki_set_timer(int interval) {
    Call("qki_set_timer").i32(interval);
    State &s = state();
    Lock lock(s.mutex);
    std::erase_if(s.sources, [](const Source &src) { return src.kind == Source::timer; });
    if (interval <= 0) return invalid_argument;
    s.sources.push_back({Source::timer, s.now_ms + interval, interval});
    return ok;
}

ZSIM_EXPORT int qki_user_timer(int period, int start_delay) {
    Call("qki_user_timer").i32(period).i32(start_delay);
    State &s = state();
    Lock lock(s.mutex);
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
    return removed ? ok : unknown_timer;
}

ZSIM_EXPORT int qki_schedule(const char *date_rule, const char *time_rule) {
    Call("qki_schedule").text(date_rule).text(time_rule);
    State &s = state();
    Lock lock(s.mutex);
    int h = 0, m = 0, sec = 0;
    if (!time_rule || std::sscanf(time_rule, "%d:%d:%d", &h, &m, &sec) < 2) return invalid_argument;
    // The first occurrence of that exchange time (UTC+8) at or after the clock, then daily.
    long long day_ms = 24 * 60 * minute_ms;
    long long local = s.now_ms + 8 * 3600 * 1000LL;
    long long at = local - local % day_ms + ((h * 60LL + m) * 60 + sec) * 1000 - 8 * 3600 * 1000LL;
    if (at < s.now_ms) at += day_ms;
    Source src{Source::schedule, at, day_ms};
    src.rule = std::string(date_rule ? date_rule : "") + " " + time_rule;
    s.sources.push_back(src);
    return ok;
}

ZSIM_EXPORT int qki_subscribe(const char *symbols, const char *frequency, bool unsubscribe_previous) {
    Call("qki_subscribe").text(symbols).text(frequency).flag(unsubscribe_previous);
    State &s = state();
    Lock lock(s.mutex);
    if (!symbols || !frequency) return invalid_argument;
    if (unsubscribe_previous)
        std::erase_if(s.sources, [](const Source &src) { return src.kind == Source::bars || src.kind == Source::ticks; });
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
    return static_cast<double>(s.now_ms) / 1000.0;
}

ZSIM_EXPORT void qki_set_mode(int mode) { Call("qki_set_mode").i32(mode); }

// --- message bus ---

ZSIM_EXPORT void qki_set_bus_info(const char *server_addr, const char *user_name, const char *password) {
    Call("qki_set_bus_info").text(server_addr).text(user_name).text(password);
}

ZSIM_EXPORT void qki_set_bus_secure(int in_mode, const char *tlsca, const char *tlscert, const char *tlskey,
                                    bool skip_verify) {
    Call("qki_set_bus_secure").i32(in_mode).text(tlsca).text(tlscert).text(tlskey).flag(skip_verify);
}

ZSIM_EXPORT void qki_add_bus_topic(const char *topic) { Call("qki_add_bus_topic").text(topic); }

ZSIM_EXPORT int qki_send_msg_to_bus(const char *topic, const char *msg) {
    Call("qki_send_msg_to_bus").text(topic).text(msg);
    return scripted_status("qki_send_msg_to_bus");
}

// --- threads of the SDK's own ---

namespace {

// Threads of the SDK's own that deliver events, as a real SDK's network threads do. They are joined
// when the host asks, and at the latest when the library is unloaded at process exit, after the
// interpreter has finalized (as an SDK that drains its queue at exit does).
class Deliverers {
public:
    ~Deliverers() { join(); }

    void start(qki_event_callback cb, std::string type, std::string data, int count) {
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.emplace_back([this, cb, type = std::move(type), data = std::move(data), count] {
            for (int i = 0; i < count; i++) {
                cb(type.c_str(), data.data(), static_cast<int>(data.size()));
                delivered_.fetch_add(1);
            }
        });
    }

    // Waits for every thread started so far; returns the events they delivered since the last join.
    long long join() {
        std::vector<std::thread> running;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running.swap(threads_);
        }
        for (std::thread &t : running) t.join();
        return delivered_.exchange(0);
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::atomic<long long> delivered_{0};
};

Deliverers &deliverers() {
    static Deliverers d;
    return d;
}

}  // namespace

// --- scripting and inspection, for zovor_sim.py ---

// Back to a fresh SDK; the registered callback stays, as the module registers it only once.
ZSIM_EXPORT void zsim_reset(void) {
    deliverers().join();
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

// --- events from threads other than the run loop's ---

qki_event_callback registered_callback() {
    State &s = state();
    Lock lock(s.mutex);
    return s.callback;
}

// Delivers `count` copies of an event on the calling thread, as an SDK does when it runs a callback
// inside a call that the host made without the interpreter lock (through ctypes, say).
ZSIM_EXPORT int zsim_deliver_here(const char *type, const char *data, int size, int count) {
    qki_event_callback cb = registered_callback();
    if (!cb) return no_callback;
    for (int i = 0; i < count; i++) cb(type, data, size);
    return ok;
}

// Starts `threads` threads of the SDK's own, each delivering `count` copies of an event, and returns
// at once; zsim_join_delivering waits for them.
ZSIM_EXPORT int zsim_start_delivering(const char *type, const char *data, int size, int count, int threads) {
    qki_event_callback cb = registered_callback();
    if (!cb) return no_callback;
    for (int i = 0; i < threads; i++) deliverers().start(cb, type, std::string(data, static_cast<std::size_t>(size)), count);
    return ok;
}

ZSIM_EXPORT long long zsim_join_delivering(void) { return deliverers().join(); }

// Delivers `count` copies of an event from a thread of the SDK's own and waits for it to finish.
ZSIM_EXPORT int zsim_deliver_from_thread(const char *type, const char *data, int size, int count) {
    int status = zsim_start_delivering(type, data, size, count, 1);
    if (status == ok) deliverers().join();
    return status;
}

// At process exit, after the interpreter has finalized, a thread of the SDK's own delivers `count`
// copies of an event and is joined: an SDK that drains its queue in an exit handler.
ZSIM_EXPORT int zsim_deliver_at_exit(const char *type, const char *data, int size, int count) {
    static std::string exit_type, exit_data;
    static int exit_count;
    static qki_event_callback exit_cb;
    if (!(exit_cb = registered_callback())) return no_callback;
    exit_type = type;
    exit_data.assign(data, static_cast<std::size_t>(size));
    exit_count = count;
    std::atexit([] {
        std::thread([] {
            for (int i = 0; i < exit_count; i++)
                exit_cb(exit_type.c_str(), exit_data.data(), static_cast<int>(exit_data.size()));
        }).join();
    });
    return ok;
}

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
