/*
 * Holds the slower conversions declared in call.hpp and two of the result builders. A request is
 * taken from bytes, bytearray or a bytes subclass, and its length is checked against INT_MAX and
 * against the storage the object really holds. A 32-bit int is taken from an int or from any
 * object with __int__. An SDK response buffer is copied into bytes, and a text result is kept only
 * when the status is a success. Each returns false or null with a Python exception set.
 */
#include "call.hpp"

#include <climits>

namespace z_ira {

// Always returns false, so a caller can return its result directly as its own failure.
bool request_too_long(Py_ssize_t length) {
    PyErr_Format(PyExc_OverflowError, "request of %zd bytes is longer than the SDK's limit of %d bytes", length,
                 INT_MAX);
    return false;
}

bool to_request_complete(PyObject *o, Request &out) {
    // len() first, as the generic length protocol words its errors for None, int and the like.
    Py_ssize_t length = PyObject_Size(o);
    // PyObject_Size gives -1 with TypeError already set for objects without a length.
    if (length < 0) return false;
    char *data;
    Py_ssize_t storage;
    // A bytearray is read through its macros; anything else goes to PyBytes_AsStringAndSize, which
    // raises TypeError for objects that are neither bytes nor a bytes subclass.
    if (PyByteArray_Check(o)) {
        data = PyByteArray_AS_STRING(o);
        storage = PyByteArray_GET_SIZE(o);
    } else if (PyBytes_AsStringAndSize(o, &data, &storage) < 0) {
        return false;
    }
    // For example, a 3,000,000,000-byte request passes PyObject_Size but raises OverflowError
    // here, since the SDK takes an int length.
    if (length > INT_MAX) return request_too_long(length);
    // A subclass whose __len__ overstates its storage would make the SDK read past the buffer.
    if (length > storage) {
        PyErr_Format(PyExc_ValueError, "request length %zd exceeds the %zd bytes the object holds", length, storage);
        return false;
    }
    // The data pointer is borrowed from o, with no copy, so it stays valid only while o is alive
    // and unresized.
    out = {data, static_cast<int>(length)};
    return true;
}

namespace {

bool int_in_range(PyObject *v, int &out) {
    // PyLong_AsLong accepts anything that fits a C long; where long is 64-bit, 2**31 gets through
    // it and is refused by the range test below.
    long value = PyLong_AsLong(v);
    if (value == -1 && PyErr_Occurred()) return false;
    if (value < INT_MIN || value > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C long");
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

}  // namespace

bool to_i32_complete(PyObject *o, int &out) {
    // Exact ints and int subclasses go straight to the range check; any other type must supply
    // nb_int.
    if (PyLong_Check(o)) return int_in_range(o, out);
    PyNumberMethods *nb = Py_TYPE(o)->tp_as_number;
    if (!nb || !nb->nb_int) {
        PyErr_SetString(PyExc_TypeError, "an integer is required");
        return false;
    }
    Owned value(nb->nb_int(o));
    if (!value) return false;
    if (!PyLong_Check(value.get())) {
        PyErr_Format(PyExc_TypeError, "__int__ returned non-int (type %.200s)", Py_TYPE(value.get())->tp_name);
        return false;
    }
    // A strict int subclass returned by __int__ only warns, but it fails when warnings are turned
    // into errors.
    if (!PyLong_CheckExact(value.get()) &&
        PyErr_WarnFormat(PyExc_DeprecationWarning, 1,
                         "__int__ returned non-int (type %.200s).  The ability to return an instance of a strict "
                         "subclass of int is deprecated, and may be removed in a future version of Python.",
                         Py_TYPE(value.get())->tp_name) < 0)
        return false;
    return int_in_range(value.get(), out);
}

PyObject *response_bytes(const char *data, int size) {
    // A negative size raises SystemError; a null buffer is accepted only with size 0, and then
    // gives b"".
    if (size < 0) return PyErr_Format(PyExc_SystemError, "the SDK returned a negative response length (%d)", size);
    if (!data) {
        if (size > 0)
            return PyErr_Format(PyExc_SystemError, "the SDK returned a null response buffer of length %d", size);
        data = "";
    }
    return PyBytes_FromStringAndSize(data, size);
}

PyObject *text_if_success(int status, const char *text) {
    Owned code(PyLong_FromLong(status));
    if (!code) return nullptr;
    // Any status that does not compare equal to CSDK_OPERATE_SUCCESS gives None, whatever text
    // holds.
    int failed = status_compare(status, code.get(), Py_NE);
    if (failed < 0) return nullptr;
    // A success that leaves the string unset has no address to give.
    if (failed || !text) Py_RETURN_NONE;
    return PyBytes_FromString(text);
}

}  // namespace z_ira
