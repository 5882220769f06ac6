/*
 * Prefixes "z_ira." to the qualified name (cut to 300 bytes), adds that traceback entry, and
 * always returns null.
 */
#include "errors.hpp"

#include "interpreter.hpp"

#include <cstdio>

namespace z_ira {

PyObject *traceback(const char *qualname) {
    char funcname[300];
    std::snprintf(funcname, sizeof funcname, "z_ira.%s", qualname);
    interpreter::add_traceback_entry(funcname, "z_ira");
    return nullptr;
}

}  // namespace z_ira
