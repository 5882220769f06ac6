// Events delivered outside the run loop, as a real SDK delivers them: from threads of its own, on the
// thread that called into it, and at process exit after the interpreter has finalized.
#include "simulated_sdk.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace zsim;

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

qki_event_callback registered_callback() {
    State &s = state();
    Lock lock(s.mutex);
    return s.callback;
}

}  // namespace

namespace zsim {

long long join_deliverers() { return deliverers().join(); }

}  // namespace zsim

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
    for (int i = 0; i < threads; i++)
        deliverers().start(cb, type, std::string(data, static_cast<std::size_t>(size)), count);
    return ok;
}

ZSIM_EXPORT long long zsim_join_delivering(void) { return deliverers().join(); }

// Delivers `count` copies of an event from a thread of the SDK's own and waits for it to finish.
ZSIM_EXPORT int zsim_deliver_from_thread(const char *type, const char *data, int size, int count) {
    int status = zsim_start_delivering(type, data, size, count, 1);
    if (status == ok) deliverers().join();
    return status;
}

namespace {

// What is left to deliver at process exit; the exit handler is registered with the first.
struct ExitDelivery {
    qki_event_callback cb;
    std::string type, data;
    int count;
};
std::vector<ExitDelivery> &exit_deliveries() {
    static std::vector<ExitDelivery> all;
    return all;
}

}  // namespace

// At process exit, after the interpreter has finalized, a thread of the SDK's own delivers `count`
// copies of an event and is joined: an SDK that drains its queue in an exit handler.
ZSIM_EXPORT int zsim_deliver_at_exit(const char *type, const char *data, int size, int count) {
    qki_event_callback cb = registered_callback();
    if (!cb) return no_callback;
    if (exit_deliveries().empty()) {
        std::atexit([] {
            std::thread([] {
                for (const ExitDelivery &d : exit_deliveries())
                    for (int i = 0; i < d.count; i++)
                        d.cb(d.type.c_str(), d.data.data(), static_cast<int>(d.data.size()));
            }).join();
        });
    }
    exit_deliveries().push_back({cb, type, std::string(data, static_cast<std::size_t>(size)), count});
    return ok;
}
