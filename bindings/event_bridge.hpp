// The bridge that carries every SDK event to the Python handler held in the module global `f`.
#pragma once

#include "../module/base/ref.hpp"

namespace z_ira {

// The native event callback registered with the SDK.
extern "C" void callback_wrapper(const char *msg_type, const char *data, int data_len);

// py_qki_set_data_callback's work: stores `handler` as the module global `f` and registers the bridge
// with the SDK. Leaves an exception set when it fails (the SDK is then not called).
void install_handler(PyObject *handler);

}  // namespace z_ira
