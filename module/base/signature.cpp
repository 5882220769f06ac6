/*
 * Binds a vectorcall's positional and keyword arguments to a Signature's parameters and raises
 * TypeError with the interpreter's usual wording when they do not fit. intern() must have
 * succeeded before any binding, because find_param compares keys with interned[] by pointer first.
 * bind_complete fills a caller-provided slots array with borrowed references. refuse_arguments and
 * call_without_arguments serve functions that take no parameters.
 */
#include "signature.hpp"

#include "interpreter.hpp"

namespace z_ira {

// Only null entries are interned, so a call after a failure resumes where it stopped and keeps the
// names already made.
int Signature::intern() {
    for (Py_ssize_t i = 0; i < count; i++) {
        if (!interned[i] && !(interned[i] = z_ira::intern(params[i]))) return -1;
    }
    return 0;
}

namespace {

// Example: with count 3 and required 1, four arguments give "takes at most 3 positional arguments
// (4 given)"; with every parameter required, the word is "exactly".
PyObject *wrong_count(const Signature &sig, bool too_many, Py_ssize_t given) {
    const char *how = "exactly";
    Py_ssize_t expected = sig.count;
    if (sig.min_args() != sig.count) {
        how = too_many ? "at most" : "at least";
        expected = too_many ? sig.count : sig.min_args();
    }
    return PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", sig.name, how,
                        expected, expected == 1 ? "" : "s", given);
}

// Position of the parameter that a keyword names, or -1.
Py_ssize_t find_param(const Signature &sig, PyObject *key) {
    for (Py_ssize_t i = 0; i < sig.count; i++) {
        if (sig.interned[i] == key) return i;
    }
    // This fallback handles keys that are equal but not the same object; comparing lengths first
    // skips most full comparisons.
    for (Py_ssize_t i = 0; i < sig.count; i++) {
        if (PyUnicode_GET_LENGTH(sig.interned[i]) == PyUnicode_GET_LENGTH(key) &&
            PyUnicode_Compare(key, sig.interned[i]) == 0)
            return i;
    }
    return -1;
}

}  // namespace

PyObject *const *bind_complete(Signature &sig, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                               PyObject **slots) {
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    Py_ssize_t n = sig.count;
    // When keywords are present, too few positionals is not yet an error, because a keyword may
    // supply the missing parameter; the final loop checks this.
    if (nargs > n || (nkw == 0 && nargs < sig.min_args())) {
        wrong_count(sig, nargs > n, nargs);
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < n; i++) slots[i] = i < nargs ? args[i] : nullptr;
    for (Py_ssize_t k = 0; k < nkw; k++) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", sig.name);
            return nullptr;
        }
        Py_ssize_t i = find_param(sig, key);
        if (i < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.name, key);
            return nullptr;
        }
        if (slots[i]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", sig.name, key);
            return nullptr;
        }
        // In the vectorcall array, keyword values come right after the nargs positional values, in
        // kwnames order.
        slots[i] = args[nargs + k];
    }
    for (Py_ssize_t i = 0; i < n; i++) {
        if (slots[i]) continue;
        if (i >= sig.min_args()) {
            slots[i] = sig.defaults[i - sig.min_args()];
            continue;
        }
        // The position of the first missing required parameter is reported as the number given.
        wrong_count(sig, false, i);
        return nullptr;
    }
    return slots;
}

int refuse_arguments(const char *name, Py_ssize_t nargs, PyObject *kwnames) {
    if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
        PyErr_Format(PyExc_TypeError, "%.200s() %s", name, "takes no keyword arguments");
        return -1;
    }
    if (nargs > 0) {
        PyErr_Format(PyExc_TypeError, "%.200s() %s (%zd given)", name, "takes no arguments", nargs);
        return -1;
    }
    return 0;
}

PyObject *call_without_arguments(PyObject *function, PyObject *const *, size_t nargsf, PyObject *kwnames) {
    PyMethodDef *def = interpreter::method_of(function);
    if (refuse_arguments(def->ml_name, PyVectorcall_NARGS(nargsf), kwnames) < 0) return nullptr;
    // A METH_NOARGS function is called with null as its argument.
    return def->ml_meth(PyCFunction_GET_SELF(function), nullptr);
}

}  // namespace z_ira
