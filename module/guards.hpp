// Scoped guards: what a function must undo on every way out is undone by a destructor.
#pragma once

#include "ref.hpp"

namespace z_ira {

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
