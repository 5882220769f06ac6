// Argument binding: how every module-level function matches its caller's arguments to its parameters,
// with the interpreter's usual messages for a call that does not fit.
#pragma once

#include "names.hpp"
#include "ref.hpp"

#include <cstddef>

namespace z_ira {

inline constexpr Py_ssize_t max_params = 12;

// What argument binding needs to know of a function. Parameter names are interned at module init so
// that keyword names (usually interned by the compiler) match by identity.
struct Signature {
    const char *name;                     // the function's own name, used in every message
    const char *const *params;            // parameter names in Python order
    Py_ssize_t count;                     // number of parameters
    Py_ssize_t required = -1;             // parameters without a default (-1: all)
    PyObject *const *defaults = nullptr;  // values of the trailing optional parameters
    PyObject *interned[max_params] = {};

    int intern();
    Py_ssize_t min_args() const { return required < 0 ? count : required; }
};

// Complete binding: keywords, defaults and every error message. Fills `slots` (borrowed references)
// and returns it, or returns null with TypeError set.
PyObject *const *bind_complete(Signature &sig, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                               PyObject **slots);

// Binding for a function whose parameters are all required: a positional call of the right length
// uses the caller's own array, everything else goes through the complete path.
inline PyObject *const *bind(Signature &sig, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                             PyObject **slots) {
    if (kwnames == nullptr) {
        if (nargs == sig.count) [[likely]]
            return args;
    } else if (nargs + PyTuple_GET_SIZE(kwnames) == sig.count) {
        // Keywords that follow the positional arguments in parameter order, each the interned name
        // itself: the caller's array already is the parameter list (no keyword can repeat a positional
        // one, each names a different later parameter).
        Py_ssize_t k = 0;
        while (k < PyTuple_GET_SIZE(kwnames) && PyTuple_GET_ITEM(kwnames, k) == sig.interned[nargs + k]) k++;
        if (k == PyTuple_GET_SIZE(kwnames)) [[likely]]
            return args;
    }
    return bind_complete(sig, args, nargs, kwnames, slots);
}

// Functions without parameters refuse every argument, keywords first, before the function runs: the
// vectorcall of their function objects (METH_NOARGS), with the messages of every other refusal.
int refuse_arguments(const char *name, Py_ssize_t nargs, PyObject *kwnames);
PyObject *call_without_arguments(PyObject *function, PyObject *const *args, size_t nargsf, PyObject *kwnames);

}  // namespace z_ira
