// Status-only requests and the individually shaped message bindings.
#pragma once

#include "binding.hpp"

namespace z_ira::shaped {

// The req argument is a serialized request, passed to the SDK as its storage and a 32-bit length;
// only the status comes back.
inline constexpr auto py_qki_del_instrument_pool_by_name_pb =
    row(qki_del_instrument_pool_by_name_pb, Ret::status, direct, request("req"));
inline constexpr auto py_qki_set_instrument_pool_symbols_pb =
    row(qki_set_instrument_pool_symbols_pb, Ret::status, direct, request("req"));
// Adapted although the only parameter is a request, so a str req arrives as ASCII bytes.
inline constexpr auto py_qki_pause_algo_orders = row(qki_pause_algo_orders_pb, Ret::status, adapted, request("req"));
inline constexpr auto py_qki_cancel_algo_orders = row(qki_cancel_algo_orders_pb, Ret::status, adapted, request("req"));
// The Python name is singular while the SDK call it binds is qki_cancel_orders_pb.
inline constexpr auto py_qki_cancel_order = row(qki_cancel_orders_pb, Ret::status, adapted, request("req"));
inline constexpr auto py_qki_cancel_all_orders = row(qki_cancel_all_orders_pb, Ret::status, adapted, request("req"));
// Direct: a request passed here must already be bytes or bytearray.
inline constexpr auto py_qki_set_parameters = row(qki_set_parameters_pb, Ret::status, direct, request("req"));
inline constexpr auto py_qki_add_parameters = row(qki_add_parameters_pb, Ret::status, direct, request("req"));
inline constexpr auto py_qki_log = row(qki_log_pb, Ret::status, direct, request("req"));
// Ret::pair gives (status, response bytes) when the status equals CSDK_OPERATE_SUCCESS, else
// (status, None).
inline constexpr auto py_qki_get_child_orders =
    row(qki_get_child_orders_pb, Ret::pair, adapted, text("account_id"), text("algo_id"));
// The request comes first, then two texts that the wrapper ASCII-encodes when they are str.
inline constexpr auto py_qki_algo_order_batch =
    row(qki_algo_order_batch_pb, Ret::pair, adapted, request("req"), text("algo_name"), text("algo_params"));
// The flag comes last in Python but sits between the two strings for the SDK.
inline constexpr auto py_qki_current =
    row(qki_current_pb, Ret::pair, adapted, text("symbols"), text("fields"), flag("include_call_auction"))
        .sdk_order(0, 2, 1);
// No parameters; the result is the same (status, response) pair.
inline constexpr auto py_qki_get_accounts = row(qki_get_account_info_pb, Ret::pair, direct);
// Gives the SDK's text as bytes only on success with a non-null string, otherwise None.
inline constexpr auto py_qki_get_serv_addr = row(qki_get_serv_addr, Ret::text_if_ok, adapted, text("serv_id"));

using Table = Family<py_qki_del_instrument_pool_by_name_pb, py_qki_set_instrument_pool_symbols_pb,
                     py_qki_pause_algo_orders, py_qki_cancel_algo_orders, py_qki_cancel_order, py_qki_cancel_all_orders,
                     py_qki_set_parameters, py_qki_add_parameters, py_qki_log, py_qki_get_child_orders,
                     py_qki_algo_order_batch, py_qki_current, py_qki_get_accounts, py_qki_get_serv_addr>;
// Defined in shaped.cpp from Table.
std::span<const Entry> entries();  // made in shaped.cpp

}  // namespace z_ira::shaped
