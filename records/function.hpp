// Native functions that stand in a class namespace as the functions of a class statement do: read
// through an instance they bind to it as a method; called through the class they take `self` as an
// ordinary first parameter, by position or by keyword; they name themselves "Class.name", report
// the module "z_ira", have no docstring and show their parameters to inspect.signature.
#pragma once

#include "../module/base/signature.hpp"

#include <string>

namespace z_ira {

// What one function object runs, and its names. Lives for the process: function objects point at it.
struct FunctionSpec {
    using Run = PyObject *(*)(FunctionSpec &spec, PyObject *const *bound);

    FunctionSpec(Signature signature, Run body, std::string qualified)
        : sig(signature), run(body), qualname(std::move(qualified)) {}

    Signature sig;         // the function's name and parameters, self first
    Run run;               // called with the arguments bound in parameter order
    std::string qualname;  // "Class.name", also for the traceback entry
    // Made by prepare(), once.
    PyObject *name_str = nullptr;
    PyObject *qualname_str = nullptr;
    PyObject *text_signature = nullptr;  // "(self, item)": self an ordinary parameter

    // The strings and interned parameter names: 0, or -1 with an exception set (retrying is safe).
    int prepare();
};

// The type of those function objects, made once per process: 0, or -1 with an exception set.
int make_function_type();

// A new function object running `spec` (prepared), or null with an exception set.
PyObject *new_function(FunctionSpec &spec);

}  // namespace z_ira
