// Conversion of Python arguments to the SDK's native types, and of native results back to Python.
// Each conversion has one fast path for the common case and one complete path for the rest.
#pragma once

#include "errors.hpp"
#include "interpreter.hpp"
#include "ref.hpp"
#include "signature.hpp"
#include "state.hpp"

#include <climits>
#include <cstddef>

namespace z_ira {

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
    if (interpreter::small_int(o, out)) [[likely]]
        return true;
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
