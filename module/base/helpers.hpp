// The helper functions of the module body: is_windows, is_linux, adapt_to_python3, c_status_ok and
// c_status_fail, in that order.
#pragma once

#include "functions.hpp"

#include <span>

namespace z_ira {

// What the helpers need once per process (the adapter's type): 0, or -1 with an exception set.
int init_helpers();
std::span<const Entry> helper_functions();

}  // namespace z_ira
