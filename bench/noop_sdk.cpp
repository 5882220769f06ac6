// A no-op build of the zovor SDK for the benchmarks: every implementation (z_ira, the floor, Cython,
// nanobind, ctypes) calls these very functions, so the SDK's own cost is the same tiny constant for
// all of them. Built as zovor.so with SONAME zovor.so, it stands in for the simulated or the closed SDK
// through LD_LIBRARY_PATH without rebuilding z_ira.
//
// What the benchmarks use (each defined here with the exact C types of sdk/zovor.h):
//   qki_history_bars_pb            success, a fixed 64-byte response          (request/response)
//   qki_history_ticks_pb           failure status 7, response left set        (failure gives None)
//   qki_place_order_pb             success, a fixed 64-byte response          (adapted binding)
//   qki_get_instruments            success, a fixed 16 MiB response           (large copy)
//   qki_set_backtest_config        returns 0                                  (twelve arguments)
//   qki_set_event_callback_pb, qki_run, qki_poll, qki_stop                    (events, 64-byte payload)
// Every other SDK function is a weak no-op from gen_stubs.py, present only so the module loads.
//
// Control functions (not part of the SDK, called from the benchmark through ctypes):
//   noop_set_events(n)       the number of events the next qki_run delivers
//   noop_run_thread(n)       delivers n events from a new native thread and joins it; the caller must
//                            not hold the interpreter lock (ctypes.CDLL releases it)
//   noop_last_request(), noop_last_request_len(), noop_backtest_check(), noop_events_delivered(),
//   noop_response64(), noop_big_response(), noop_big_size()    for the correctness checks

#include "zovor.h"

#include <atomic>
#include <cstring>
#include <thread>

#define NOOP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int ok = 0;
constexpr int failure = 7;
constexpr int big_size = 16 << 20;

char response64[64];
char payload64[64];
const char event_type[] = "bar";

// The 16 MiB response lives in memory that has been written, so a copy reads real pages rather than the
// kernel's shared zero page (which would flatter the bandwidth). Filled on first use.
char *big_response() {
    static char *buf = [] {
        static char storage[big_size];
        for (int i = 0; i < big_size; i++) storage[i] = static_cast<char>(i * 131 + 7);
        return storage;
    }();
    return buf;
}

struct Fill {
    Fill() {
        for (int i = 0; i < 64; i++) {
            response64[i] = static_cast<char>('A' + i % 26);
            payload64[i] = static_cast<char>('a' + i % 26);
        }
    }
} fill;

qki_event_callback callback = nullptr;
int events_per_run = 0;
std::atomic<bool> stop_flag{false};
long long delivered = 0;

// What the last call received, so the benchmark can check that each implementation passes what it
// should (the request's own storage, the twelve settings in order).
const char *last_request = nullptr;
int last_request_len = -1;
double backtest_sum = 0;

}  // namespace

// --- request/response ---

NOOP_EXPORT int qki_history_bars_pb(const char *req, int req_len, char **res, int *res_len) {
    last_request = req;
    last_request_len = req_len;
    *res = response64;
    *res_len = 64;
    return ok;
}

NOOP_EXPORT int qki_history_ticks_pb(const char *req, int req_len, char **res, int *res_len) {
    last_request = req;
    last_request_len = req_len;
    *res = response64;  // left set on failure: the binding must give None all the same
    *res_len = 64;
    return failure;
}

NOOP_EXPORT int qki_place_order_pb(const char *req, int req_len, char **res, int *res_len) {
    last_request = req;
    last_request_len = req_len;
    *res = response64;
    *res_len = 64;
    return ok;
}

NOOP_EXPORT int qki_get_instruments(const char *req, int req_len, char **res, int *res_len) {
    last_request = req;
    last_request_len = req_len;
    *res = big_response();
    *res_len = big_size;
    return ok;
}

// --- twelve plain arguments ---

NOOP_EXPORT int qki_set_backtest_config(const char *start_time, const char *end_time, double initial_cash,
                                        double transaction_ratio, double commission_ratio, double commission_unit,
                                        double slippage_ratio, double option_float_margin_ratio1,
                                        double option_float_margin_ratio2, int adjust, int match_mode,
                                        int check_cache) {
    // A position-weighted sum: arguments in the wrong order give another value.
    backtest_sum = start_time[0] + 2.0 * end_time[0] + 3 * initial_cash + 4 * transaction_ratio + 5 * commission_ratio +
                   6 * commission_unit + 7 * slippage_ratio + 8 * option_float_margin_ratio1 +
                   9 * option_float_margin_ratio2 + 10.0 * adjust + 11.0 * match_mode + 12.0 * check_cache;
    return ok;
}

// --- events ---

NOOP_EXPORT int qki_set_event_callback_pb(qki_event_callback cb) {
    callback = cb;
    return ok;
}

NOOP_EXPORT int qki_run(void) {
    if (!callback) return failure;
    stop_flag.store(false, std::memory_order_relaxed);
    for (int i = 0; i < events_per_run; i++) {
        if (stop_flag.load(std::memory_order_relaxed)) break;
        callback(event_type, payload64, 64);
        delivered++;
    }
    return ok;
}

NOOP_EXPORT int qki_poll(void) {
    if (!callback) return 0;
    callback(event_type, payload64, 64);
    delivered++;
    return 1;
}

NOOP_EXPORT int qki_stop(void) {
    stop_flag.store(true, std::memory_order_relaxed);
    return ok;
}

NOOP_EXPORT const char *qki_strerror(int) { return "no-op SDK"; }

// --- control ---

NOOP_EXPORT void noop_set_events(int n) { events_per_run = n; }

NOOP_EXPORT int noop_run_thread(int n) {
    qki_event_callback cb = callback;
    if (!cb) return failure;
    std::thread t([cb, n] {
        for (int i = 0; i < n; i++) cb(event_type, payload64, 64);
    });
    t.join();
    delivered += n;
    return ok;
}

NOOP_EXPORT const void *noop_last_request(void) { return last_request; }
NOOP_EXPORT int noop_last_request_len(void) { return last_request_len; }
NOOP_EXPORT double noop_backtest_check(void) { return backtest_sum; }
NOOP_EXPORT long long noop_events_delivered(void) { return delivered; }
NOOP_EXPORT const void *noop_response64(void) { return response64; }
NOOP_EXPORT const void *noop_big_response(void) { return big_response(); }
NOOP_EXPORT int noop_big_size(void) { return big_size; }
NOOP_EXPORT int noop_is_noop(void) { return 1; }
