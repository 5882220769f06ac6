// Interned strings made once per process from C strings: attribute and parameter names, global names,
// the texts the module formats with. Interned, a keyword or attribute name that the compiler made from
// the same text is the very same object, so most comparisons are one pointer test.
#pragma once

#include "ref.hpp"

#include <initializer_list>

namespace z_ira {

// An interned str of `text`, or null with an exception set. The one way the module interns a string.
inline PyObject *intern(const char *text) { return PyUnicode_InternFromString(text); }

class Name {
public:
    explicit constexpr Name(const char *text) : text_(text) {}
    Name(const Name &) = delete;
    Name &operator=(const Name &) = delete;

    // Makes the string if it is not made yet: 0, or -1 with an exception set. Retrying after a
    // failure is safe; a made string is kept for the process.
    int make() {
        if (!str_) str_ = intern(text_);
        return str_ ? 0 : -1;
    }
    PyObject *get() const { return str_; }  // after make()
    const char *text() const { return text_; }

private:
    const char *text_;
    PyObject *str_ = nullptr;
};

inline int make_all(std::initializer_list<Name *> names) {
    for (Name *name : names) {
        if (name->make() < 0) return -1;
    }
    return 0;
}

}  // namespace z_ira
