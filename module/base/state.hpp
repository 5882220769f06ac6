// The module's state: everything it keeps for the process, in one struct, reached through state().
//
// Lifetime. The state lives in static storage from the start of the process and is never destroyed:
// function objects, classes and thread states that the module made may point into it until the very
// end. Its parts are made by the first initialisation that gets to them and then kept; a part is
// published only when it is whole, so that an initialisation that runs again after a failed one finds
// either nothing or something it can trust. The initialisation record is the one part that changes
// back: its module is cleared when an initialisation fails. Only threads holding the interpreter lock
// touch the state, except the bridge's bookkeeping of threads (atomic) and its per-thread parts, which
// live beside it as thread_local variables (event_bridge.cpp). The record classes' own tables belong to
// their layer (records/).
#pragma once

#include "forever.hpp"
#include "functions.hpp"
#include "globals.hpp"
#include "interpreter.hpp"
#include "names.hpp"

#include <atomic>
#include <cstddef>
#include <cstring>

namespace z_ira {

// Every interned string the module's code uses by name.
struct Names {
    Name module_name{"z_ira"};
    Name empty{""};
    // The helpers
    Name encode{"encode"}, ascii{"ascii"}, decode{"decode"}, utf8{"utf8"}, lower{"lower"}, uname{"uname"},
        windows{"windows"}, linux_{"linux"}, format{"format"}, debug{"debug"};
    Name failure_with_name{"invoke c fun={} error code={}, error info={}"};
    Name failure_without_name{"invoke c fun error code={}, error info={}"};
    Name adapter_locals{"adapt_to_python3.<locals>"};
    Name raw_owner_locals{"sdk_function.<locals>"};
    // The records
    Name data{"data"}, get{"get"}, getitem{"__getitem__"}, str{"__str__"}, repr{"__repr__"}, setattr{"__setattr__"},
        getattribute{"__getattribute__"}, delitem{"__delitem__"};
    // The bridge's context when it reports a failure
    Name callback_context{"z_ira.callback_wrapper"};

    int make() {
        return make_all({&module_name,
                         &empty,
                         &encode,
                         &ascii,
                         &decode,
                         &utf8,
                         &lower,
                         &uname,
                         &windows,
                         &linux_,
                         &format,
                         &debug,
                         &failure_with_name,
                         &failure_without_name,
                         &adapter_locals,
                         &raw_owner_locals,
                         &data,
                         &get,
                         &getitem,
                         &str,
                         &repr,
                         &setattr,
                         &getattribute,
                         &delitem,
                         &callback_context});
    }
};

// Event types repeat endlessly: the str of each recent one is kept and reused instead of decoded again.
class EventTypes {
public:
    // The type as a str (a new reference), or null with an exception set.
    PyObject *get(const char *type) {
        std::size_t n = std::strlen(type);
        if (n <= max_len) {
            for (Slot &s : slots_) {
                if (s.str && s.len == n && std::memcmp(s.text, type, n) == 0) return Py_NewRef(s.str);
            }
        }
        PyObject *str = PyUnicode_DecodeUTF8(type, static_cast<Py_ssize_t>(n), nullptr);
        if (str && n <= max_len) {
            Slot &s = slots_[next_++ % std::size(slots_)];
            Py_XSETREF(s.str, Py_NewRef(str));
            s.len = n;
            std::memcpy(s.text, type, n);
        }
        return str;
    }

private:
    static constexpr std::size_t max_len = 32;
    struct Slot {
        PyObject *str = nullptr;
        std::size_t len = 0;
        char text[max_len];
    };
    Slot slots_[8];
    unsigned next_ = 0;
};

// The bridge's bookkeeping of events that come on threads without the interpreter lock.
struct Threads {
    std::atomic<int> in_flight{0};            // such events still inside the bridge
    std::atomic<bool> ending{false};          // the interpreter has begun to end: such events are dropped
    std::atomic<bool> exit_requested{false};  // an exit request went to the main thread
    PyObject *postponed_exit = nullptr;       // one waiting for the main thread to leave the bridge
    bool end_hooked = false;                  // the bridge learns when the interpreter ends
};

struct State {
    // The initialisation record: the one module object of the process (null until an execution
    // starts, cleared when one fails) and the interpreter that first created it (-1: none yet).
    PyObject *module = nullptr;
    int64_t interpreter = -1;
    PyInterpreterState *home = nullptr;  // that interpreter: events run there

    Namespaces namespaces;
    Globals globals;
    PyTypeObject *adapter_closure_type = nullptr;  // what adapt_to_python3's wrappers are bound to
    PyTypeObject *record_function_type = nullptr;  // the record classes' methods and accessors
    PyObject *object_getattribute = nullptr;       // what a record class that overrides nothing finds
    Names names;
    EventTypes event_types;
    Threads threads;
    Definitions definitions;
};

inline Forever<State> the_state;
inline State &state() { return *the_state; }

inline PyObject *Global::get() {
    const Namespaces &ns = state().namespaces;
    if (valid_ && module_version_ == interpreter::dict_version(ns.module) &&
        (in_module_ || builtins_version_ == interpreter::dict_version(ns.builtins))) [[likely]]
        return value_;
    return refresh(ns);
}

// Inline, so that a binding's status test is a few instructions in its own body rather than a call
// that saves six registers for a slow path it rarely takes.
inline int status_compare(int status, PyObject *status_obj, int op) {
    Global &success_global = state().globals.success;
    PyObject *success = success_global.get();
    if (!success) return -1;
    long value;
    if (success_global.small_int(value)) [[likely]]
        return (status == value) == (op == Py_EQ);
    return status_compare_slow(status_obj, success, op);
}

}  // namespace z_ira
