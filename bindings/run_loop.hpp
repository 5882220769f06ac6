// The run loop, timers, schedules, subscriptions, error texts, and the installation of the event
// handler (the bridge itself is event_bridge.cpp).
#pragma once

#include "binding.hpp"
#include "event_bridge.hpp"

namespace z_ira::run_loop {

inline constexpr auto py_qki_run = row(qki_run, Ret::status, direct);
inline constexpr auto py_qki_stop = row(qki_stop, Ret::status, direct);
inline constexpr auto py_qki_get_stop_error_code = row(qki_get_stop_error_code, Ret::status, direct);
inline constexpr auto py_qki_set_timer = row(qki_set_timer, Ret::none, direct, i32("interval"));
inline constexpr auto py_qki_schedule = row(qki_schedule, Ret::status, adapted, text("date_rule"), text("time_rule"));
inline constexpr auto py_qki_user_timer = row(qki_user_timer, Ret::status, adapted, i32("period"), i32("start_delay"));
inline constexpr auto py_qki_user_timer_stop = row(qki_user_timer_stop, Ret::none, adapted, i32("timer_id"));
inline constexpr auto py_qki_subscribe =
    row(qki_subscribe, Ret::status, adapted, text("symbols"), text("frequency"), flag("unsubscribe_previous"));
inline constexpr auto py_qki_unsubscribe =
    row(qki_unsubscribe, Ret::status, adapted, text("symbols"), text("frequency"));
inline constexpr auto py_qki_strerror = row(qki_strerror, Ret::text, direct, i32("errorno"));
inline constexpr auto py_qki_get_ext_errormsg = row(qki_get_ext_errormsg, Ret::text, direct);
// Stores the handler in the module global `f` and registers the event bridge with the SDK (event_bridge.hpp).
inline constexpr auto py_qki_set_data_callback = row(install_handler, Ret::none, direct, object("pythonf")).raising();

using Table = Family<py_qki_run, py_qki_stop, py_qki_get_stop_error_code, py_qki_set_timer, py_qki_schedule,
                     py_qki_user_timer, py_qki_user_timer_stop, py_qki_subscribe, py_qki_unsubscribe, py_qki_strerror,
                     py_qki_get_ext_errormsg, py_qki_set_data_callback>;
std::span<const Entry> entries();  // made in run_loop.cpp

}  // namespace z_ira::run_loop
