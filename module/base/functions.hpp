// The module's functions: what the module body needs to create each one (its Entry), and the method
// definitions made from the entries once per process, which every function object points at.
#pragma once

#include "interpreter.hpp"
#include "signature.hpp"

#include <deque>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace z_ira {

inline constexpr bool adapted = true;  // published through adapt_to_python3
inline constexpr bool direct = false;

// Raw SDK functions are bound to an object whose type's qualified name is "sdk_function.<locals>":
// theirs is then "sdk_function.<locals>.wrap", and their traceback entry "z_ira.sdk_function.wrap".
inline constexpr const char *raw_traceback_name = "sdk_function.wrap";

// What the module body needs to create a function: its method definition and its signature.
struct Entry {
    const char *name;
    interpreter::FastCall call = nullptr;  // with parameters: METH_FASTCALL | METH_KEYWORDS
    PyCFunction call_noargs = nullptr;     // without parameters: METH_NOARGS
    bool adapted = false;
    Signature *sig = nullptr;                    // null for functions without parameters
    const char *attribute = nullptr;             // raw SDK functions: published under this name, as "wrap"
    const char *doc = nullptr;                   // docstring (raw functions: the whole __doc__, without a signature)
    const char *signature = nullptr;             // text signature, when the parameter list alone cannot say it
    interpreter::FastCall ascii_call = nullptr;  // adapted bindings: entered by the wrapper

    // The name the module body finds it by: its attribute for a raw SDK function.
    const char *key() const { return attribute ? attribute : name; }
};

// The entry of a function with parameters, and of one without.
constexpr Entry entry(const char *name, interpreter::FastCall call, Signature *sig, bool is_adapted = false) {
    return {.name = name, .call = call, .adapted = is_adapted, .sig = sig};
}
constexpr Entry entry(const char *name, PyCFunction call, bool is_adapted = false) {
    return {.name = name, .call_noargs = call, .adapted = is_adapted};
}

// Method definitions live for the process: the function objects point at them. They are made once,
// so an initialisation that failed and runs again reuses them; a build that failed leaves nothing.
class Definitions {
public:
    // 0, or -1 with an exception set.
    int build(std::initializer_list<std::span<const Entry>> families);

    struct Found {
        const Entry *entry = nullptr;
        PyMethodDef *def = nullptr;
    };
    Found find(std::string_view key);

    // For one of the module's own adapted bindings, the variant that reads plain ASCII str arguments
    // in place; null for any other callable.
    interpreter::FastCall ascii_variant(PyObject *function) const;

private:
    int fill(std::initializer_list<std::span<const Entry>> families);
    void clear();

    struct Definition {
        PyMethodDef def;  // first: a function's method definition leads back to its Definition
        const Entry *entry;
    };
    std::vector<Definition> defs_;  // sized once: the addresses never move
    std::deque<std::string> docs_;
    std::unordered_map<std::string_view, std::size_t> by_key_;
    bool built_ = false;
};

// A new function object for `def`, bound to `self` (the module, or the owner of the raw functions)
// and reporting `module_name` as its module; or null with an exception set.
PyObject *new_function(PyMethodDef *def, PyObject *self, PyObject *module_name);

}  // namespace z_ira
