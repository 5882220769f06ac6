// The paper broker: while it is on, orders, positions and cash are answered from its book instead of
// the script. Market orders fill at once at the last price of their symbol's walk; each fill or
// rejection is queued as an event as well.
#include "simulated_sdk.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

using namespace zsim;

namespace {

// Reads "key": value from a flat JSON-like request; good enough for the requests the examples send.
std::string field(const std::string &req, const char *key) {
    // Searching for the key with its quotes keeps "volume" from matching inside "max_volume"; a
    // missing key, colon or value gives an empty string.
    std::string pattern = std::string("\"") + key + "\"";
    std::size_t at = req.find(pattern);
    if (at == std::string::npos) return {};
    at = req.find(':', at + pattern.size());
    if (at == std::string::npos) return {};
    at = req.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos) return {};
    // A quoted value runs to the next double quote, so for {"symbol": "A", "volume": 100} the
    // symbol field is A.
    if (req[at] == '"') {
        std::size_t end = req.find('"', at + 1);
        return req.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    }
    // A bare value runs to the next comma or closing brace, so the volume above gives 100.
    std::size_t end = req.find_first_of(",}", at);
    return req.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Fills or rejects one market order against the book and writes the reply into response; each
// outcome also queues an order_status or execrpt event, and the return is ok or order_rejected.
int place_order(State &s, const std::string &req, std::string &response) {
    Broker &b = s.broker;
    std::string symbol = field(req, "symbol");
    long long volume = std::atoll(field(req, "volume").c_str());
    int side = std::atoi(field(req, "side").c_str());  // 1 buy, 2 sell
    auto price = s.walks.find(symbol);
    // The id and the orders count are taken before any check, so rejected orders use up ids and
    // count as orders, while fills counts only successes.
    int id = b.next_order++;
    b.orders++;
    char buf[512];
    // A symbol with no walk yet, a zero or missing volume (atoll of an empty string is 0) or a
    // side other than 1 or 2 is rejected before cash or positions are touched.
    if (price == s.walks.end() || volume <= 0 || (side != 1 && side != 2)) {
        std::snprintf(buf, sizeof buf, "{\"order_id\": %d, \"symbol\": \"%s\", \"status\": \"rejected\"}", id,
                      symbol.c_str());
        response = buf;
        queue_event(s, "order_status", buf);
        return order_rejected;
    }
    double last = price->second.price;
    double amount = last * static_cast<double>(volume);
    // Looking up the position creates a zero entry for a new symbol even when the order is then
    // rejected; positions_json skips such entries.
    Position &p = b.positions[symbol];
    if (side == 1) {
        // A buy is paid in full or not at all: 100 at 12.34 costs 1234.00 and is rejected when
        // cash is below that.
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
        // A sell is cut to the held volume: holding 100 and selling 150 sells 100, while holding
        // none is rejected.
        long long sold = std::min(volume, p.volume);
        if (sold <= 0) {
            std::snprintf(buf, sizeof buf,
                          "{\"order_id\": %d, \"symbol\": \"%s\", \"status\": \"rejected\", \"reason\": \"position\"}",
                          id, symbol.c_str());
            response = buf;
            queue_event(s, "order_status", buf);
            return order_rejected;
        }
        // Cost leaves at the average unit cost, so the units left keep their average: cost 1234
        // for 100 units, selling 40 removes 493.60 and leaves 740.40 for 60.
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
    // The execution report carries the volume actually filled, after any cut, and the amount at
    // the last price.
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
        // Zero-volume entries, left by full sales or rejected orders, are not listed.
        if (p.volume == 0) continue;
        char buf[256];
        auto last = s.walks.find(symbol);
        // The separator is written only once the array holds an entry; a symbol without a walk
        // shows price 0.
        std::snprintf(buf, sizeof buf, "%s{\"symbol\": \"%s\", \"volume\": %lld, \"cost\": %.2f, \"price\": %.2f}",
                      out.size() > 1 ? ", " : "", symbol.c_str(), p.volume, p.cost,
                      last == s.walks.end() ? 0.0 : last->second.price);
        out += buf;
    }
    return out + "]";
}

}  // namespace

namespace zsim {

// Broker requests answer from the book when the broker is on and the function is not scripted.
bool broker_answer(const char *fn, const char *req, int len, char **res, int *res_len, int &status) {
    State &s = state();
    Lock lock(s.mutex);
    // A scripted function wins over the book, so a test can still stage any answer for these
    // calls; returning false sends the caller on to its script.
    if (!s.broker.enabled || s.scripts.contains(std::string_view(fn))) return false;
    // A null request or a non-positive length reads as an empty request.
    std::string request(req && len > 0 ? std::string(req, static_cast<std::size_t>(len)) : std::string());
    // The answer lives in the broker's state, so the pointer handed out still refers to it after
    // the lock is released, until the next broker answer overwrites it.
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
        // Any other function is not the broker's and falls back to its script.
        return false;
    }
    *res = out.data();
    *res_len = static_cast<int>(out.size());
    return true;
}

}  // namespace zsim
