// Owned references: a new reference lives in an Owned, which releases it when it goes out of scope.
// Error paths therefore just return; nothing is decremented by hand.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace z_ira {

class Owned {
public:
    Owned() noexcept = default;
    // Takes over a new reference (or null, when the call that made it failed).
    explicit Owned(PyObject *p) noexcept : p_(p) {}
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    Owned(Owned &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Owned &operator=(Owned &&o) noexcept {
        Py_XSETREF(p_, std::exchange(o.p_, nullptr));
        return *this;
    }
    ~Owned() { Py_XDECREF(p_); }

    static Owned borrow(PyObject *p) noexcept { return Owned(Py_XNewRef(p)); }

    PyObject *get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Hands the reference to the caller (a function result, a stolen tuple slot).
    PyObject *release() noexcept { return std::exchange(p_, nullptr); }

private:
    PyObject *p_ = nullptr;
};

// Truth value with the three singletons taken directly: -1 on error.
inline int truth(PyObject *o) {
    if (o == Py_True) return 1;
    if (o == Py_False || o == Py_None) return 0;
    return PyObject_IsTrue(o);
}

}  // namespace z_ira
