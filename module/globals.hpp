// Module globals read by name at each use, with a cache that notices every rebinding.
#pragma once

#include "ref.hpp"

#include <cstdint>

namespace z_ira {

// The module's namespace and the builtins, set once the module body starts.
struct Namespaces {
    PyObject *module = nullptr;    // the module's __dict__ (borrowed from the module object)
    PyObject *builtins = nullptr;  // the builtins module's __dict__ (owned for the process)
};
extern Namespaces namespaces;

// A dict's version tag changes on every mutation of that dict; a cached lookup is valid while both
// the module's and the builtins' tags are the ones it was made under.
inline uint64_t dict_version(PyObject *d) {
    _Py_COMP_DIAG_PUSH
    _Py_COMP_DIAG_IGNORE_DEPR_DECLS
    return reinterpret_cast<PyDictObject *>(d)->ma_version_tag;
    _Py_COMP_DIAG_POP
}

// One global name and its cached value. The value is borrowed: while both dict versions are
// unchanged the dict still holds it.
class Global {
public:
    explicit constexpr Global(const char *name) : text_(name) {}

    // The current value (borrowed), or null with NameError set. A name found in the module's dict
    // stays valid while that dict is unchanged, whatever happens to the builtins.
    PyObject *get() {
        if (valid_ && module_version_ == dict_version(namespaces.module) &&
            (in_module_ || builtins_version_ == dict_version(namespaces.builtins))) [[likely]]
            return value_;
        return refresh();
    }

    // The current value as a strong reference, for a use that runs Python code: that code may rebind
    // the global and drop the module's reference while the value is still in use.
    Owned hold() { return Owned::borrow(get()); }

    // For a cached exact int that fits a C long: its value, so a status test needs no comparison call.
    bool small_int(long &out) const {
        out = long_value_;
        return is_small_int_;
    }

    const char *name() const { return text_; }
    int intern();  // at module init

private:
    PyObject *refresh();

    const char *text_;
    PyObject *name_ = nullptr;  // interned, for the process
    PyObject *value_ = nullptr;
    uint64_t module_version_ = 0;
    uint64_t builtins_version_ = 0;
    bool valid_ = false;
    bool in_module_ = false;
    bool is_small_int_ = false;
    long long_value_ = 0;
};

// The globals that the module's own code reads.
struct Globals {
    Global success{"CSDK_OPERATE_SUCCESS"};
    Global logger{"qksdklogger"};
    Global is_py2{"IS_PY2"};
    Global platform{"platform"};
    Global handler{"f"};
    Global strerror{"py_qki_strerror"};
    Global adapt{"adapt_to_python3"};
};
extern Globals globals;

// Compares a status with CSDK_OPERATE_SUCCESS (status on the left) for equality or inequality and
// takes the truth of the result: 1 or 0, -1 with an exception set.
int status_compare_slow(PyObject *status_obj, PyObject *success, int op);

// Inline, so that a binding's status test is a few instructions in its own body rather than a call
// that saves six registers for a slow path it rarely takes.
inline int status_compare(int status, PyObject *status_obj, int op) {
    PyObject *success = globals.success.get();
    if (!success) return -1;
    long value;
    if (globals.success.small_int(value)) [[likely]]
        return (status == value) == (op == Py_EQ);
    return status_compare_slow(status_obj, success, op);
}

}  // namespace z_ira
