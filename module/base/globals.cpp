#include "globals.hpp"

#include "interpreter.hpp"

namespace z_ira {

PyObject *Global::refresh(const Namespaces &ns) {
    valid_ = false;
    // Versions are read before the lookups: a lookup that runs Python code (a str subclass key's
    // __eq__) and mutates a dict leaves the cache stale rather than wrong.
    uint64_t mv = interpreter::dict_version(ns.module);
    uint64_t bv = interpreter::dict_version(ns.builtins);
    PyObject *v = PyDict_GetItemWithError(ns.module, name_.get());
    in_module_ = v != nullptr;
    if (!v) {
        if (PyErr_Occurred()) return nullptr;
        v = PyDict_GetItemWithError(ns.builtins, name_.get());
        if (!v) {
            if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name_.get());
            return nullptr;
        }
    }
    value_ = v;
    is_small_int_ = false;
    if (PyLong_CheckExact(v)) {
        int overflow = 0;
        long_value_ = PyLong_AsLongAndOverflow(v, &overflow);
        is_small_int_ = overflow == 0;
    }
    module_version_ = mv;
    builtins_version_ = bv;
    valid_ = true;
    return v;
}

int status_compare_slow(PyObject *status_obj, PyObject *success, int op) {
    Owned held = Owned::borrow(success);  // the comparison may run Python code that rebinds the global
    Owned result(PyObject_RichCompare(status_obj, held.get(), op));
    if (!result) return -1;
    return truth(result.get());
}

}  // namespace z_ira
