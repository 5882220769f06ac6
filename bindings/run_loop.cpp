// The run loop, timers, schedules, subscriptions and error texts.
#include "families.hpp"

namespace z_ira {

namespace {

constexpr std::tuple table{
    row("py_qki_run", qki_run, Ret::status, direct),
    row("py_qki_stop", qki_stop, Ret::status, direct),
    row("py_qki_get_stop_error_code", qki_get_stop_error_code, Ret::status, direct),
    row("py_qki_set_timer", qki_set_timer, Ret::none, direct, i32("interval")),
    row("py_qki_schedule", qki_schedule, Ret::status, adapted, text("date_rule"), text("time_rule")),
    row("py_qki_user_timer", qki_user_timer, Ret::status, adapted, i32("period"), i32("start_delay")),
    row("py_qki_user_timer_stop", qki_user_timer_stop, Ret::none, adapted, i32("timer_id")),
    row("py_qki_subscribe", qki_subscribe, Ret::status, adapted, text("symbols"), text("frequency"),
        flag("unsubscribe_previous")),
    row("py_qki_unsubscribe", qki_unsubscribe, Ret::status, adapted, text("symbols"), text("frequency")),
    row("py_qki_strerror", qki_strerror, Ret::text, direct, i32("errorno")),
    row("py_qki_get_ext_errormsg", qki_get_ext_errormsg, Ret::text, direct),
};

constexpr auto defs = entries<table>();

}  // namespace

std::span<const Entry> run_loop_family() { return defs; }

}  // namespace z_ira
