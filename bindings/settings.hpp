// Connection, identity, configuration and reorder settings: plain values in, None, the SDK's int or a
// copy of the SDK's text out.
#pragma once

#include "binding.hpp"

namespace z_ira::settings {

// Both are adapted, so a str token passes through adapt_to_python3's ASCII encoding; set_token
// returns the SDK's status, set_apitoken returns None.
inline constexpr auto py_qki_set_token = row(qki_set_token, Ret::status, adapted, text("token"));
inline constexpr auto py_qki_set_apitoken = row(qki_set_apitoken, Ret::none, adapted, text("token"));
// No parameters; the result is a copy of the SDK's text.
inline constexpr auto py_qki_get_encrypted_token = row(qki_get_encrypted_token, Ret::text, adapted);
inline constexpr auto py_qki_get_orgcode = row(qki_get_orgcode, Ret::text, adapted);
inline constexpr auto py_qki_set_serv_addr = row(qki_set_serv_addr, Ret::none, adapted, text("addr"));
// Direct: not published through adapt_to_python3, so none of its three text arguments is
// ASCII-encoded by the wrapper.
inline constexpr auto py_qki_set_serv_addr_v5 =
    row(qki_set_serv_addr_v5, Ret::none, direct, text("addr"), text("orgcode"), text("site_id"));
inline constexpr auto py_qki_set_strategy_id = row(qki_set_strategy_id, Ret::none, adapted, text("strategy_id"));
// Also direct; every account id goes in one text argument.
inline constexpr auto py_qki_set_account_id = row(qki_set_account_id, Ret::none, direct, text("account_ids"));
inline constexpr auto py_qki_set_mfp = row(qki_set_mfp, Ret::none, adapted, text("mfp"));
inline constexpr auto py_qki_set_ctp_md_info =
    row(qki_set_ctp_md_info, Ret::none, adapted, text("front_addresses"), text("user_name"), text("password"));
// The SDK's last two arguments are always null.
inline constexpr auto py_qki_set_version =
    row([](const char *sdk_version,
           const char *sdk_lang) { return qki_set_version(sdk_version, sdk_lang, nullptr, nullptr); },
        Ret::none, adapted, text("sdk_version"), text("sdk_lang"));
// An integer mode reaches the SDK as a one-byte boolean.
inline constexpr auto py_qki_set_mode_consistency =
    row([](int mode) { return qki_set_mode_consistency(mode != 0); }, Ret::none, adapted, i32("mode"));
// Takes no arguments.
inline constexpr auto py_qki_set_simtrade_only = row(qki_set_simtrade_only, Ret::none, direct);
inline constexpr auto py_qki_use_dsproxy = row(qki_use_dsproxy, Ret::status, direct);
// The i32 parameters here and below are converted by the 32-bit int conversion, so a value outside
// the C int range raises OverflowError.
inline constexpr auto py_qki_set_max_wait_time = row(qki_set_max_wait_time, Ret::none, direct, i32("max_wait_time"));
inline constexpr auto py_qki_set_backtest_threadnum = row(qki_set_backtest_threadnum, Ret::none, direct, i32("n"));
inline constexpr auto py_qki_set_backtest_intraday = row(qki_set_backtest_intraday, Ret::none, adapted, i32("req"));
// Twelve Python parameters, in the SDK's order since no sdk_order is given: two texts, seven
// doubles, three ints.
inline constexpr auto py_qki_set_backtest_config =
    row(qki_set_backtest_config, Ret::status, adapted, text("start_time"), text("end_time"), f64("initial_cash"),
        f64("transaction_ratio"), f64("commission_ratio"), f64("commission_unit"), f64("slippage_ratio"),
        f64("option_float_margin_ratio1"), f64("option_float_margin_ratio2"), i32("adjust"), i32("match_mode"),
        i32("check_cache"));
// Eleven parameters in the SDK's order; the account text comes last, after the eight ints.
inline constexpr auto py_qki_smart_reorder =
    row(qki_smart_reorder, Ret::status, adapted, text("symbol"), f64("price"), i32("volume"), i32("side"),
        i32("order_type"), i32("position_effect"), i32("repeat_n"), i32("max_price_offset"), i32("time_out"),
        i32("time_wait"), text("account"));
// Cancels by the reorder_id integer and returns the SDK's status.
inline constexpr auto py_qki_smart_reorder_cancel =
    row(qki_smart_reorder_cancel, Ret::status, adapted, i32("reorder_id"));

using Table =
    Family<py_qki_set_token, py_qki_set_apitoken, py_qki_get_encrypted_token, py_qki_get_orgcode, py_qki_set_serv_addr,
           py_qki_set_serv_addr_v5, py_qki_set_strategy_id, py_qki_set_account_id, py_qki_set_mfp,
           py_qki_set_ctp_md_info, py_qki_set_version, py_qki_set_mode_consistency, py_qki_set_simtrade_only,
           py_qki_use_dsproxy, py_qki_set_max_wait_time, py_qki_set_backtest_threadnum, py_qki_set_backtest_intraday,
           py_qki_set_backtest_config, py_qki_smart_reorder, py_qki_smart_reorder_cancel>;
// Defined in settings.cpp from Table, so a row missing from Table is never published.
std::span<const Entry> entries();  // made in settings.cpp

}  // namespace z_ira::settings
