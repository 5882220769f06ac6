// How every module-level function meets its caller: argument binding with the interpreter's usual
// messages, conversion of Python arguments to the SDK's native types, native results back to Python,
// and the traceback entry each function adds when it raises.
#pragma once

#include "globals.hpp"
#include "ref.hpp"

#include <climits>
#include <cstddef>

namespace z_ira {

inline constexpr Py_ssize_t max_params = 12;

// What argument binding needs to know of a function. Parameter names are interned at module init so
// that keyword names (usually interned by the compiler) match by identity.
struct Signature {
    const char *name;            // the function's own name, used in every message
    const char *const *params;   // parameter names in Python order
    Py_ssize_t count;            // number of parameters
    Py_ssize_t required = -1;    // parameters without a default (-1: all)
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

// Raw SDK functions are bound to a type whose qualified name is raw_owner_qualname: theirs is then
// "sdk_function.<locals>.wrap", and their traceback entry "z_ira.sdk_function.wrap".
inline constexpr const char *raw_owner_qualname = "sdk_function.<locals>";
inline constexpr const char *raw_traceback_name = "sdk_function.wrap";

inline constexpr bool adapted = true;  // published through adapt_to_python3
inline constexpr bool direct = false;

// What the module body needs to create a function: its method definition and its signature.
struct Entry {
    const char *name;
    _PyCFunctionFastWithKeywords call = nullptr;  // with parameters: METH_FASTCALL | METH_KEYWORDS
    PyCFunction call_noargs = nullptr;            // without parameters: METH_NOARGS
    bool adapted = false;
    Signature *sig = nullptr;         // null for functions without parameters
    const char *attribute = nullptr;  // raw SDK functions: published under this name, as "wrap"
    const char *doc = nullptr;        // docstring (raw functions: the whole __doc__, without a signature)
    const char *signature = nullptr;  // text signature, when the parameter list alone cannot say it
    _PyCFunctionFastWithKeywords ascii_call = nullptr;  // adapted bindings: entered by the wrapper

    PyMethodDef method(const char *ml_doc) const {
        if (call_noargs) return {name, call_noargs, METH_NOARGS, ml_doc};
        return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(call)), METH_FASTCALL | METH_KEYWORDS,
                ml_doc};
    }
};

// The entry of a function with parameters, and of one without.
constexpr Entry entry(const char *name, _PyCFunctionFastWithKeywords call, Signature *sig, bool is_adapted = false) {
    return {.name = name, .call = call, .adapted = is_adapted, .sig = sig};
}
constexpr Entry entry(const char *name, PyCFunction call, bool is_adapted = false) {
    return {.name = name, .call_noargs = call, .adapted = is_adapted};
}

// Functions without parameters refuse every argument, keywords first, before the function runs: the
// vectorcall of their function objects (METH_NOARGS), with the messages of every other refusal.
int refuse_arguments(const char *name, Py_ssize_t nargs, PyObject *kwnames);
PyObject *call_without_arguments(PyObject *function, PyObject *const *args, size_t nargsf, PyObject *kwnames);

// Adds the traceback entry "z_ira.<qualname>" to the pending exception and returns null.
PyObject *traceback(const char *qualname);

// --- conversions (each returns false with an exception set) ---

// A bytes or bytearray (subclasses included) lent as a NUL-terminated string; no copy.
inline bool to_text(PyObject *o, const char *&out) {
    // bytes first: PyByteArray_Check of a bytes object walks its type's MRO (PyType_IsSubtype).
    if (PyBytes_CheckExact(o)) [[likely]] {
        out = PyBytes_AS_STRING(o);
        return true;
    }
    if (PyByteArray_Check(o)) {
        out = PyByteArray_AS_STRING(o);  // an empty bytearray gives a static empty string
        return true;
    }
    char *p;
    Py_ssize_t n;
    if (PyBytes_AsStringAndSize(o, &p, &n) < 0) return false;
    out = p;
    return true;
}

// A serialized request: its storage and its 32-bit length.
struct Request {
    const char *data;
    int size;
};
bool to_request_complete(PyObject *o, Request &out);
bool request_too_long(Py_ssize_t length);  // raises OverflowError, returns false
inline bool to_request(PyObject *o, Request &out) {
    if (PyBytes_CheckExact(o)) [[likely]] {
        Py_ssize_t n = PyBytes_GET_SIZE(o);
        if (n <= INT_MAX) [[likely]] {
            out = {PyBytes_AS_STRING(o), static_cast<int>(n)};
            return true;
        }
    }
    return to_request_complete(o, out);
}

bool to_i32_complete(PyObject *o, int &out);
inline bool to_i32(PyObject *o, int &out) {
    if (PyLong_CheckExact(o) && Py_ABS(Py_SIZE(o)) <= 1) [[likely]] {
        // At most one 30-bit digit: always within 32 bits.
        Py_ssize_t size = Py_SIZE(o);
        int d = size == 0 ? 0 : static_cast<int>(reinterpret_cast<PyLongObject *>(o)->ob_digit[0]);
        out = size < 0 ? -d : d;
        return true;
    }
    return to_i32_complete(o, out);
}

inline bool to_f64(PyObject *o, double &out) {
    if (PyFloat_CheckExact(o)) [[likely]] {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    out = PyFloat_AsDouble(o);
    return !(out == -1.0 && PyErr_Occurred());
}

inline bool to_flag(PyObject *o, bool &out) {
    int t = truth(o);
    out = t > 0;
    return t >= 0;
}

// --- results ---

// A copy of an SDK string up to its NUL; a null string gives b"" rather than a read through null.
inline PyObject *text_result(const char *s) { return PyBytes_FromString(s ? s : ""); }

// A copy of an SDK response, refusing a broken buffer contract instead of reading through it.
PyObject *response_bytes(const char *data, int size);

// The result pair: (status, response) when the status equals CSDK_OPERATE_SUCCESS, else (status, None).
inline PyObject *result_pair(int status, const char *data, int size) {
    Owned code(PyLong_FromLong(status));
    if (!code) return nullptr;
    int ok = status_compare(status, code.get(), Py_EQ);
    if (ok < 0) return nullptr;
    Owned response(ok ? response_bytes(data, size) : Py_NewRef(Py_None));
    if (!response) return nullptr;
    PyObject *pair = PyTuple_New(2);
    if (!pair) return nullptr;
    PyTuple_SET_ITEM(pair, 0, code.release());
    PyTuple_SET_ITEM(pair, 1, response.release());
    return pair;
}

// The address of a successful string out-parameter call, or None when the status is not success.
PyObject *text_if_success(int status, const char *text);

}  // namespace z_ira
