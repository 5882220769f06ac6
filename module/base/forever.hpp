// State made once and never destroyed. Python objects (functions, classes, the interned strings they
// hold) point into the module's state until the very end of the process; static destructors at exit
// would free it under them, and leak checkers would then see the Python objects it holds as lost.
#pragma once

#include <new>
#include <utility>

namespace z_ira {

template <typename T>
class Forever {
public:
    template <typename... Args>
    explicit Forever(Args &&...args) {
        new (storage_) T{std::forward<Args>(args)...};
    }
    Forever(const Forever &) = delete;
    Forever &operator=(const Forever &) = delete;

    T &operator*() { return *std::launder(reinterpret_cast<T *>(storage_)); }
    T *operator->() { return &**this; }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace z_ira
