// Message-bus settings and publishing.
#pragma once

#include "binding.hpp"

namespace z_ira::bus {

// Every parameter is passed in Python order, and Ret::none means the binding returns None whatever
// the SDK returns.
inline constexpr auto py_qki_set_bus_info =
    row(qki_set_bus_info, Ret::none, adapted, text("server_addr"), text("user_name"), text("password"));
// in_mode is converted to an int and skip_verify to a bool.
inline constexpr auto py_qki_set_bus_secure = row(qki_set_bus_secure, Ret::none, adapted, i32("in_mode"), text("tlsca"),
                                                  text("tlscert"), text("tlskey"), flag("skip_verify"));
inline constexpr auto py_qki_add_bus_topic = row(qki_add_bus_topic, Ret::none, adapted, text("topic"));
// The SDK's int status is returned to Python as an int.
inline constexpr auto py_qki_send_msg_to_bus =
    row(qki_send_msg_to_bus, Ret::status, adapted, text("topic"), text("msg"));

using Table = Family<py_qki_set_bus_info, py_qki_set_bus_secure, py_qki_add_bus_topic, py_qki_send_msg_to_bus>;
// It returns the table's entries, in the same order as Table lists its rows.
std::span<const Entry> entries();  // made in bus.cpp

}  // namespace z_ira::bus
