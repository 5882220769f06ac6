// The binding families. Each source unit holds one family's table; the module body creates the
// functions in its own definition order from the union of these entries.
#pragma once

#include "binding.hpp"

namespace z_ira {

std::span<const Entry> request_response_family();
std::span<const Entry> settings_family();
std::span<const Entry> run_loop_family();
std::span<const Entry> event_bridge_family();
std::span<const Entry> shaped_family();
std::span<const Entry> bus_family();
std::span<const Entry> raw_family();

// The native event callback registered with the SDK.
extern "C" void callback_wrapper(const char *msg_type, const char *data, int data_len);
int init_event_bridge();

}  // namespace z_ira
