// The four market-data record classes.
#pragma once

#include "../module/base/ref.hpp"

namespace z_ira {

// Creates QuoteItemLikeDict2, TickLikeDict2, BarLikeDict2 and ObjectLikeDict2, in that order, and binds
// each as a global of the module.
int add_record_classes(PyObject *module);

}  // namespace z_ira
