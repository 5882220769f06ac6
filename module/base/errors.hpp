// How errors leave the module's functions, and the guards that keep error paths short.
#pragma once

#include "interpreter.hpp"
#include "ref.hpp"

namespace z_ira {

// Adds the traceback entry "z_ira.<qualname>" to the pending exception and returns null.
PyObject *traceback(const char *qualname);

// The pending exception, taken aside for a while and put back when the guard goes out of scope.
class PendingError {
public:
    PendingError() noexcept : raised_(interpreter::Raised::take()) {}
    PendingError(const PendingError &) = delete;
    PendingError &operator=(const PendingError &) = delete;
    ~PendingError() { raised_.restore(); }

private:
    interpreter::Raised raised_;
};

// One level of the interpreter's recursion limit, for native code that can call itself through
// Python objects (a record whose mapping is a record): past the limit it raises RecursionError, as
// the same code written in Python would, instead of exhausting the C stack.
class RecursionGuard {
public:
    RecursionGuard() noexcept : entered_(Py_EnterRecursiveCall("") == 0) {}
    RecursionGuard(const RecursionGuard &) = delete;
    RecursionGuard &operator=(const RecursionGuard &) = delete;
    ~RecursionGuard() {
        if (entered_) Py_LeaveRecursiveCall();
    }
    // False with RecursionError set when the limit is reached.
    explicit operator bool() const noexcept { return entered_; }

private:
    bool entered_;
};

}  // namespace z_ira
