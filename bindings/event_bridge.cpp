// The bridge that carries every SDK event to the Python handler held in the module global `f`, and
// py_qki_set_data_callback, which installs both.
//
// The SDK calls callback_wrapper on whichever thread it likes. On the run loop's thread (inside
// qki_run or qki_poll) this thread already holds the module interpreter's lock: the event is handed
// over at once. Any other thread takes the lock for the event, on a thread state of its own where it
// has one (a Python thread that called into the SDK without the lock), else on one the bridge makes:
// kept for the thread's life on an SDK thread in the main interpreter (making one costs microseconds
// per event), made and freed per event in a sub-interpreter (which may end only once it has no
// thread states but its last). Once the interpreter has begun to end, such events are dropped.
#include "event_bridge.hpp"

#include "../module/base/state.hpp"
#include "../sdk/zovor.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace z_ira {

namespace {

// Where failures are reported from: "z_ira.callback_wrapper", made at init so reporting cannot fail.
PyObject *report_context() { return state().names.callback_context.get(); }

PyObject *event_payload(const char *data, int size) {
    // A negative size is refused by the bytes constructor itself with SystemError.
    if (!data && size > 0) return PyErr_Format(PyExc_SystemError, "event payload is null but %d bytes long", size);
    return PyBytes_FromStringAndSize(data, size);
}

int deliver(const char *msg_type, const char *data, int data_len) {
    PyObject *is_py2 = state().globals.is_py2.get();
    if (!is_py2) return -1;
    int py2 = truth(is_py2);
    if (py2 < 0) return -1;
    if (!msg_type) {
        PyErr_SetString(PyExc_SystemError, "event type is null");
        return -1;
    }
    Owned type(py2 ? PyBytes_FromString(msg_type) : state().event_types.get(msg_type));
    if (!type) return -1;
    // Held: the handler may rebind or delete `f` while it runs.
    Owned handler = state().globals.handler.hold();
    if (!handler) return -1;
    Owned payload(event_payload(data, data_len));
    if (!payload) return -1;
    PyObject *args[3] = {nullptr, type.get(), payload.get()};
    Owned result(PyObject_Vectorcall(handler.get(), args + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    return result ? 0 : -1;
}

// Prints the pending exception with its traceback, then reports it as unraisable; both clear it.
void report_failure() {
    interpreter::Raised raised = interpreter::Raised::take();
    raised.restore_copy();
    PyErr_PrintEx(0);
    raised.restore();
    PyErr_WriteUnraisable(report_context());
}

Threads &threads() { return state().threads; }

// Counts an event of a thread that came without the lock while it is inside the bridge.
struct InFlight {
    InFlight() { threads().in_flight.fetch_add(1); }
    ~InFlight() { threads().in_flight.fetch_sub(1); }
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;
};

// Events this thread is handling after coming without the lock. The main thread itself may come so
// (a call into the SDK made without the lock): the exit request is then meant for the code that made
// that call, not for the handler of its next event, and waits until the thread leaves the bridge.
thread_local int handling_from_elsewhere = 0;

// Run by the main thread at its next opportunity, as a signal's handler is: raises the exit request
// in the code the thread is running. Run when no code is (the interpreter ending), it has nobody left
// to tell.
int raise_exit_request(void *request) {
    Owned exit(static_cast<PyObject *>(request));
    if (!PyEval_GetFrame()) return 0;
    if (handling_from_elsewhere) {
        Py_XSETREF(threads().postponed_exit, exit.release());
        return 0;
    }
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exit.get())), exit.get());
    return -1;
}

// Sends the exit request on its way again once the main thread is about to leave the bridge.
void resend_postponed_exit() {
    PyObject *&exit = threads().postponed_exit;
    if (exit && Py_AddPendingCall(raise_exit_request, exit) == 0) exit = nullptr;
}

// SystemExit from the handler on a thread that came without the lock. Ending the interpreter from
// here would hang a host whose main thread waits for this one, or lose the exit status: the request
// goes to the main thread instead, and this thread returns to the SDK.
void forward_exit_request() {
    interpreter::Raised raised = interpreter::Raised::take();
    // Once the interpreter is ending, the request is already being met.
    if (threads().ending.load() || threads().exit_requested.exchange(true)) return;
    Owned exit(raised.exception());
    if (exit && Py_AddPendingCall(raise_exit_request, exit.get()) == 0) {
        exit.release();  // the pending call owns it now
        return;
    }
    // The main thread's queue is full: reported, never acted on from this thread.
    raised.restore();
    PyErr_WriteUnraisable(report_context());
}

// One event, on a thread that holds the lock of the module's interpreter now.
void handle(const char *msg_type, const char *data, int data_len) {
    if (deliver(msg_type, data, data_len) < 0) report_failure();
}

// The same for a thread that came without the lock: SystemExit goes to the main thread.
void handle_from_elsewhere(const char *msg_type, const char *data, int data_len) {
    handling_from_elsewhere++;
    if (deliver(msg_type, data, data_len) < 0) {
        if (PyErr_ExceptionMatches(PyExc_SystemExit))
            forward_exit_request();
        else
            report_failure();
    }
    handling_from_elsewhere--;
    resend_postponed_exit();
}

bool gone() { return threads().ending.load() || interpreter::finalizing(); }

// At the start of the interpreter's end, with the lock held: no event may start any more, and those
// that started (they need the lock) are let through before the interpreter goes.
void interpreter_ends(void *) {
    threads().ending.store(true);
    Py_BEGIN_ALLOW_THREADS while (threads().in_flight.load() > 0) std::this_thread::yield();
    Py_END_ALLOW_THREADS
}

// The thread state the bridge made for an SDK thread of the main interpreter, freed when the thread
// ends, unless the interpreter has gone meanwhile (it frees every thread state itself).
class KeptState {
public:
    void keep(PyThreadState *state) { state_ = state; }
    ~KeptState() {
        if (!state_) return;
        InFlight inside;
        if (gone()) return;
        PyEval_RestoreThread(state_);
        PyThreadState_Clear(state_);
        PyThreadState_DeleteCurrent();
    }

private:
    PyThreadState *state_ = nullptr;
};
thread_local KeptState kept_state;

// An event on a thread that does not hold the module interpreter's lock. `attached`: the thread state
// this thread holds another interpreter's lock with, if any.
[[gnu::noinline]] void event_from_elsewhere(PyThreadState *attached, const char *msg_type, const char *data,
                                            int data_len) {
    InFlight inside;
    if (gone()) return;
    PyThreadState *own = interpreter::own();
    if (!attached && own && interpreter::of(own) == state().home) {
        PyEval_RestoreThread(own);
        handle_from_elsewhere(msg_type, data, data_len);
        PyEval_SaveThread();
        return;
    }
    if (attached) PyEval_SaveThread();  // out of the other interpreter, back into it at the end
    PyInterpreterState *home = state().home;
    bool keep = !own && home == PyInterpreterState_Main();
    // A thread state for this thread in the module's interpreter; without memory for one, the event
    // is dropped.
    if (PyThreadState *made = interpreter::new_thread_state(home)) {
        PyEval_RestoreThread(made);
        handle_from_elsewhere(msg_type, data, data_len);
        if (keep) {
            kept_state.keep(made);
            PyEval_SaveThread();
        } else {
            PyThreadState_Clear(made);
            PyThreadState_DeleteCurrent();
        }
    }
    if (attached) PyEval_RestoreThread(attached);
}

}  // namespace

extern "C" void callback_wrapper(const char *msg_type, const char *data, int data_len) {
    PyThreadState *attached = interpreter::attached(state().home);
    if (attached && interpreter::of(attached) == state().home) [[likely]] {
        handle(msg_type, data, data_len);
        return;
    }
    event_from_elsewhere(attached, msg_type, data, data_len);
}

void install_handler(PyObject *handler) {
    // From now on events may come from any thread: the bridge learns when the interpreter ends.
    if (!threads().end_hooked) {
        if (interpreter::at_exit(interpreter_ends, nullptr) < 0) return;
        threads().end_hooked = true;
    }
    if (PyDict_SetItem(state().namespaces.module, state().globals.handler.name().get(), handler) < 0) return;
    qki_set_event_callback_pb(callback_wrapper);
}

}  // namespace z_ira
