// Module globals read by name at each use, with a cache that notices every rebinding.
#pragma once

#include "names.hpp"
#include "ref.hpp"

#include <cstdint>

namespace z_ira {

// The module's namespace and the builtins, set once the module body starts.
struct Namespaces {
    PyObject *module = nullptr;    // the module's __dict__ (borrowed from the module object)
    PyObject *builtins = nullptr;  // the builtins module's __dict__ (owned for the process)
};

// One global name and its cached value. The value is borrowed: while the dict it was found in is
// unchanged, that dict still holds it. get() is defined with the state it reads (state.hpp).
class Global {
public:
    explicit constexpr Global(const char *text) : name_(text) {}

    // The current value (borrowed), or null with NameError set.
    PyObject *get();

    // The current value as a strong reference, for a use that runs Python code: that code may rebind
    // the global and drop the module's reference while the value is still in use.
    Owned hold() { return Owned::borrow(get()); }

    // For a cached exact int that fits a C long: its value, so a status test needs no comparison call.
    bool small_int(long &out) const {
        out = long_value_;
        return is_small_int_;
    }

    Name &name() { return name_; }

private:
    PyObject *refresh(const Namespaces &ns);

    Name name_;
    PyObject *value_ = nullptr;
    uint64_t module_version_ = 0;
    uint64_t builtins_version_ = 0;
    bool valid_ = false;
    bool in_module_ = false;  // found in the module's dict, which the builtins cannot then shadow
    bool is_small_int_ = false;
    long long_value_ = 0;
};

// The comparison of a status with CSDK_OPERATE_SUCCESS (status on the left) by its own methods, for
// equality or inequality, and the truth of the result: 1 or 0, -1 with an exception set.
int status_compare_slow(PyObject *status_obj, PyObject *success, int op);

// The globals that the module's own code reads.
struct Globals {
    Global success{"CSDK_OPERATE_SUCCESS"};
    Global logger{"qksdklogger"};
    Global is_py2{"IS_PY2"};
    Global platform{"platform"};
    Global handler{"f"};
    Global strerror{"py_qki_strerror"};
    Global adapt{"adapt_to_python3"};

    int make_names() {
        return make_all({&success.name(), &logger.name(), &is_py2.name(), &platform.name(), &handler.name(),
                         &strerror.name(), &adapt.name()});
    }
};

}  // namespace z_ira
