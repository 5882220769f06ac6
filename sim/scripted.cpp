// Functions that log their call and answer as scripted: a status (success by default), response
// bytes, a text. The broker's three requests answer from its book instead while it is on.
#include "simulated_sdk.hpp"

#include <string>
#include <string_view>

using namespace zsim;

namespace zsim {

// The string_view lookup avoids building a key when the script exists; otherwise operator[]
// inserts a default Script. Any lookup through here therefore leaves an entry behind, and
// broker_answer treats any entry as scripted, while zsim_reset clears them all.
Script &script(State &s, const char *fn) {
    auto it = s.scripts.find(std::string_view(fn));
    return it != s.scripts.end() ? it->second : s.scripts[fn];
}

// Unlike script, this only reads: a function with no entry answers ok and no entry is created.
int scripted_status(const char *fn) {
    State &s = state();
    Lock lock(s.mutex);
    auto it = s.scripts.find(std::string_view(fn));
    return it == s.scripts.end() ? ok : it->second.status;
}

}  // namespace zsim

namespace {

// The texts qki_strerror gives for the simulated SDK's own statuses.
const char *status_text(int code) {
    // Maps only the simulator's own status codes to text.
    switch (code) {
        case ok: return "success";
        case invalid_argument: return "invalid argument";
        case no_callback: return "no event callback registered";
        case unknown_timer: return "unknown timer";
        case order_rejected: return "order rejected";
        case no_market_data: return "no market data for the symbol";
        // A null result lets qki_strerror format its own text for the code.
        default: return nullptr;
    }
}

// Hands out a function's scripted response; the buffer stays ours until it is scripted again.
int respond(const char *fn, char **res, int *res_len) {
    // Serves every request/response call the broker does not answer, plus the keyed calls below.
    State &s = state();
    Lock lock(s.mutex);
    // Going through script creates an entry on first use, so an unscripted function answers with a
    // default-constructed Script.
    Script &sc = script(s, fn);
    *res = sc.null_response ? nullptr : sc.response.data();
    *res_len = sc.has_length ? sc.length : static_cast<int>(sc.response.size());
    // The status is returned as scripted whether or not any bytes are handed out, so a test can
    // pair a failure status with a response or success with a null buffer.
    return sc.status;
}

// A staged null wins over a staged text, and either wins over the fallback.
const char *scripted_text(const char *fn, const char *fallback) {
    State &s = state();
    Lock lock(s.mutex);
    // Even a call that ends up with the fallback leaves an empty entry for the function.
    Script &sc = script(s, fn);
    if (sc.null_text) return nullptr;
    return sc.has_text ? sc.text.c_str() : fallback;
}

}  // namespace

// --- request/response ---

// clang-format off
#define ZSIM_REQUEST_RESPONSE(X)                   \
    X(qki_current_price_pb)                        \
    X(qki_place_order_pb)                          \
    X(qki_last_tick_pb)                            \
    X(qki_get_unfinished_orders_pb)                \
    X(qki_get_orders_pb)                           \
    X(qki_close_all_positions_pb)                  \
    X(qki_get_execution_reports_pb)                \
    X(qki_get_cash_pb)                             \
    X(qki_get_positions_pb)                        \
    X(qki_get_account_status_pb)                   \
    X(qki_raw_func_pb)                             \
    X(qki_repay_cash_directly_pb)                  \
    X(qki_get_collateral_instruments_pb)           \
    X(qki_get_borrowable_instruments_pb)           \
    X(qki_get_borrowable_instruments_positions_pb) \
    X(qki_get_credit_contracts_pb)                 \
    X(qki_get_credit_cash_pb)                      \
    X(qki_get_ipo_quota_pb)                        \
    X(qki_get_ipo_instruments_pb)                  \
    X(qki_get_ipo_match_number_pb)                 \
    X(qki_get_ipo_lot_info_pb)                     \
    X(qki_get_parameters_pb)                       \
    X(qki_history_ticks_l2_pb)                     \
    X(qki_history_bars_l2_pb)                      \
    X(qki_history_transaction_l2_pb)               \
    X(qki_place_algo_orders_pb)                    \
    X(qki_get_algo_orders_pb)                      \
    X(qki_history_order_l2_pb)                     \
    X(qki_history_order_queue_l2_pb)               \
    X(qki_get_entrustable_volume_by_symbol_pb)     \
    X(qki_get_symbol_infos)                        \
    X(qki_get_symbols_v2)                          \
    X(qki_get_history_symbol)                      \
    X(qki_get_trading_session)                     \
    X(qki_get_contract_expire_rest_days)           \
    X(qki_stk_get_industry_category)               \
    X(qki_stk_get_industry_constituents)           \
    X(qki_stk_get_symbol_industry)                 \
    X(qki_stk_get_sector_category)                 \
    X(qki_stk_get_sector_constituents)             \
    X(qki_stk_get_symbol_sector)                   \
    X(qki_stk_get_index_constituents)              \
    X(qki_stk_get_index_history_constituents)      \
    X(qki_stk_get_dividend)                        \
    X(stk_get_ration)                              \
    X(qki_stk_get_adj_factor)                      \
    X(qki_stk_get_shareholder_num)                 \
    X(qki_stk_get_top_shareholder)                 \
    X(qki_stk_get_share_change)                    \
    X(qki_stk_get_fundamentals_balance)            \
    X(qki_stk_get_fundamentals_balance_pt)         \
    X(qki_stk_get_fundamentals_cashflow)           \
    X(qki_stk_get_fundamentals_cashflow_pt)        \
    X(qki_stk_get_fundamentals_income)             \
    X(qki_stk_get_fundamentals_income_pt)          \
    X(qki_stk_get_finance_prime)                   \
    X(qki_stk_get_finance_prime_pt)                \
    X(qki_stk_get_finance_deriv)                   \
    X(qki_stk_get_finance_deriv_pt)                \
    X(qki_stk_get_daily_valuation)                 \
    X(qki_stk_get_daily_valuation_pt)              \
    X(qki_stk_get_daily_mktvalue)                  \
    X(qki_stk_get_daily_mktvalue_pt)               \
    X(qki_stk_get_daily_basic)                     \
    X(qki_stk_get_daily_basic_pt)                  \
    X(qki_fut_get_continuous_contracts)            \
    X(qki_fut_get_contract_info)                   \
    X(qki_fut_get_transaction_ranking)             \
    X(qki_fut_get_transaction_rankings)            \
    X(qki_fut_get_warehouse_receipt)               \
    X(qki_fnd_get_etf_components)                  \
    X(qki_fnd_get_portfolio)                       \
    X(qki_fnd_get_net_value)                       \
    X(qki_fnd_get_adj_factor)                      \
    X(qki_fnd_get_dividend)                        \
    X(qki_fnd_get_split)                           \
    X(qki_bnd_get_conversion_price)                \
    X(qki_bnd_get_call_info)                       \
    X(qki_bnd_get_put_info)                        \
    X(qki_bnd_get_amount_change)                   \
    X(qki_get_trading_dates_by_year)               \
    X(qki_option_comb_entrust_pb)                  \
    X(qki_option_sep_entrust_pb)                   \
    X(qki_get_option_combinable_pb)                \
    X(qki_get_option_comb_position_pb)             \
    X(qki_get_fundamentals)                        \
    X(qki_get_fundamentals_n)                      \
    X(qki_get_instrumentInfos)                     \
    X(qki_get_fuzzy_match_instrumentInfos)         \
    X(qki_get_history_instruments)                 \
    X(qki_get_constituents)                        \
    X(qki_get_sector)                              \
    X(qki_get_industry)                            \
    X(qki_get_concept)                             \
    X(qki_get_trading_dates)                       \
    X(qki_get_previous_trading_date)               \
    X(qki_get_next_trading_date)                   \
    X(qki_get_dividends)                           \
    X(qki_get_dividends_snapshot)                  \
    X(qki_get_continuous_contracts)                \
    X(qki_get_varietyinfos)                        \
    X(qki_get_trading_time)                        \
    X(qki_option_get_symbols_by_exchange)          \
    X(qki_option_get_symbols_by_in_at_out)         \
    X(qki_option_get_delisted_dates)               \
    X(qki_option_get_exercise_prices)              \
    X(qki_history_ticks_pb)                        \
    X(qki_history_bars_pb)                         \
    X(qki_history_ticks_n_pb)                      \
    X(qki_history_bars_n_pb)                       \
    X(qki_get_instruments)                         \
    X(qki_get_trading_times_ext)                   \
    X(qki_get_convertible_bond_call_info)          \
    X(qki_get_previous_n_trading_dates)            \
    X(qki_get_next_n_trading_dates)                \
    X(qki_stk_abnor_change_stocks)                 \
    X(qki_stk_abnor_change_detail)                 \
    X(qki_stk_quota_shszhk_infos)                  \
    X(qki_stk_hk_inst_holding_detail_info)         \
    X(qki_stk_hk_inst_holding_info)                \
    X(qki_stk_active_stock_top10_shszhk_info)      \
    X(qki_stk_get_money_flow)                      \
    X(qki_stk_get_finance_audit)                   \
    X(qki_stk_get_finance_forecast)                \
    X(qki_fnd_get_share)                           \
    X(qki_bnd_get_analysis)                        \
    X(qki_get_cash_pb_v2)                          \
    X(qki_get_positions_pb_v2)                     \
    X(qki_get_instrument_pool_by_name_pb)          \
    X(qki_get_instrument_pools_pb)                 \
    X(qki_get_open_call_auction)
// clang-format on

#define ZSIM_DEFINE_REQUEST_RESPONSE(fn)                                           \
    ZSIM_EXPORT int fn(const char *req, int req_len, char **res, int *res_len) {   \
        Call(#fn).request(req, req_len);                                           \
        int status;                                                                \
        if (broker_answer(#fn, req, req_len, res, res_len, status)) return status; \
        return respond(#fn, res, res_len);                                         \
    }
// Expands into one exported function per listed name; each logs its request, lets broker_answer
// try, and uses the script only when the broker declines. Only qki_place_order_pb,
// qki_get_positions_pb and qki_get_cash_pb can be answered by the broker; the v2 cash and
// positions calls always use their scripts.
ZSIM_REQUEST_RESPONSE(ZSIM_DEFINE_REQUEST_RESPONSE)

// --- status only ---

// clang-format off
#define ZSIM_STATUS_ONLY(X)               \
    X(qki_del_instrument_pool_by_name_pb) \
    X(qki_set_instrument_pool_symbols_pb) \
    X(qki_pause_algo_orders_pb)           \
    X(qki_cancel_algo_orders_pb)          \
    X(qki_cancel_orders_pb)               \
    X(qki_cancel_all_orders_pb)           \
    X(qki_set_parameters_pb)              \
    X(qki_add_parameters_pb)              \
    X(qki_log_pb)
// clang-format on

#define ZSIM_DEFINE_STATUS_ONLY(fn)                    \
    ZSIM_EXPORT int fn(const char *req, int req_len) { \
        Call(#fn).request(req, req_len);               \
        return scripted_status(#fn);                   \
    }
ZSIM_STATUS_ONLY(ZSIM_DEFINE_STATUS_ONLY)

// --- keyed responses ---

ZSIM_EXPORT int qki_get_child_orders_pb(const char *account_id, const char *algo_id, char **res, int *res_len) {
    // The account and algo ids are only logged; the response is the same scripted one for any
    // pair.
    Call("qki_get_child_orders_pb").text(account_id).text(algo_id);
    return respond("qki_get_child_orders_pb", res, res_len);
}

// The request, algo name and parameters are logged, and the answer is the scripted response
// whatever they hold.
ZSIM_EXPORT int qki_algo_order_batch_pb(const char *req, int req_len, const char *algo_name, const char *algo_params,
                                        char **res, int *res_len) {
    Call("qki_algo_order_batch_pb").request(req, req_len).text(algo_name).text(algo_params);
    return respond("qki_algo_order_batch_pb", res, res_len);
}

// Unlike the broker's calls, this never reads the walks: symbols and fields are only logged, and
// quotes come from the script.
ZSIM_EXPORT int qki_current_pb(const char *symbols, bool include_call_auction, const char *fields, char **res,
                               int *res_len) {
    Call("qki_current_pb").text(symbols).flag(include_call_auction).text(fields);
    return respond("qki_current_pb", res, res_len);
}

// Logs the call and serves the scripted response.
ZSIM_EXPORT int qki_get_account_info_pb(char **res, int *res_len) {
    Call("qki_get_account_info_pb");
    return respond("qki_get_account_info_pb", res, res_len);
}

// The address comes from the script text, falling back to a fixed local address; the status is
// scripted on its own, so a failure status can still come with an address.
ZSIM_EXPORT int qki_get_serv_addr(const char *serv_id, char **addr) {
    Call("qki_get_serv_addr").text(serv_id);
    *addr = const_cast<char *>(scripted_text("qki_get_serv_addr", "127.0.0.1:7001"));
    return scripted_status("qki_get_serv_addr");
}

// --- plain values ---

#define ZSIM_TEXT_SETTER(fn, a)         \
    ZSIM_EXPORT int fn(const char *a) { \
        Call(#fn).text(a);              \
        return scripted_status(#fn);    \
    }
// Like the text setter above, this only logs the value and returns the scripted status; nothing is
// stored.
#define ZSIM_INT_SETTER(fn, a)       \
    ZSIM_EXPORT int fn(int a) {      \
        Call(#fn).i32(a);            \
        return scripted_status(#fn); \
    }
// A call with no arguments that logs itself and returns its scripted status.
#define ZSIM_NO_ARGUMENTS(fn)        \
    ZSIM_EXPORT int fn(void) {       \
        Call(#fn);                   \
        return scripted_status(#fn); \
    }

// Each setter below only records its argument in the call log; none of these values changes how
// any other function answers.
ZSIM_TEXT_SETTER(qki_set_token, token)
ZSIM_TEXT_SETTER(qki_set_apitoken, token)
ZSIM_TEXT_SETTER(qki_set_serv_addr, addr)
ZSIM_TEXT_SETTER(qki_set_strategy_id, strategy_id)
ZSIM_TEXT_SETTER(qki_set_account_id, account_ids)
ZSIM_TEXT_SETTER(qki_set_mfp, mfp)
ZSIM_INT_SETTER(qki_set_max_wait_time, max_wait_time)
ZSIM_INT_SETTER(qki_set_backtest_threadnum, n)
ZSIM_INT_SETTER(qki_set_backtest_intraday, req)
ZSIM_INT_SETTER(qki_smart_reorder_cancel, reorder_id)
ZSIM_NO_ARGUMENTS(qki_set_simtrade_only)
ZSIM_NO_ARGUMENTS(qki_use_dsproxy)
ZSIM_NO_ARGUMENTS(qki_init)
ZSIM_NO_ARGUMENTS(qki_get_stop_error_code)

ZSIM_EXPORT const char *qki_get_encrypted_token(void) {
    // The fallback applies until a text, or a null, is scripted for the function.
    Call("qki_get_encrypted_token");
    return scripted_text("qki_get_encrypted_token", "sim-encrypted-token");
}

ZSIM_EXPORT const char *qki_get_orgcode(void) {
    // Same pattern, with a fixed organisation code as the fallback.
    Call("qki_get_orgcode");
    return scripted_text("qki_get_orgcode", "sim-org");
}

ZSIM_EXPORT const char *qki_get_c_version(void) {
    // The version text is a fixed fallback unless scripted; qki_set_version does not change it.
    Call("qki_get_c_version");
    return scripted_text("qki_get_c_version", "zovor-sim 1.0");
}

ZSIM_EXPORT const char *qki_get_ext_errormsg(void) {
    // With nothing scripted there is no extended message: an empty string rather than null.
    Call("qki_get_ext_errormsg");
    return scripted_text("qki_get_ext_errormsg", "");
}

ZSIM_EXPORT const char *qki_strerror(int errorno) {
    // Unlike the other text functions, this one answers by code when nothing is scripted.
    Call("qki_strerror").i32(errorno);
    State &s = state();
    Lock lock(s.mutex);
    // A scripted text or null applies to every code alike.
    Script &sc = script(s, "qki_strerror");
    if (sc.null_text) return nullptr;
    if (sc.has_text) return sc.text.c_str();
    // Known codes get fixed literal texts that need no storage.
    const char *known = status_text(errorno);
    if (known) return known;
    // The text is kept in the shared scratch string so the pointer outlives the call; the next
    // unknown code overwrites it. An unlisted code n gives "unknown error n".
    s.scratch = "unknown error " + std::to_string(errorno);
    return s.scratch.c_str();
}

ZSIM_EXPORT int qki_set_serv_addr_v5(const char *addr, const char *orgcode, const char *site_id) {
    // All three arguments are logged; nothing is stored.
    Call("qki_set_serv_addr_v5").text(addr).text(orgcode).text(site_id);
    return scripted_status("qki_set_serv_addr_v5");
}

ZSIM_EXPORT int qki_set_ctp_md_info(const char *front_addresses, const char *user_name, const char *password) {
    // The three arguments are logged and the scripted status returned; no connection is made.
    Call("qki_set_ctp_md_info").text(front_addresses).text(user_name).text(password);
    return scripted_status("qki_set_ctp_md_info");
}

ZSIM_EXPORT int qki_set_version(const char *sdk_version, const char *sdk_lang, const char *third, const char *fourth) {
    // The version strings are only logged; qki_get_c_version does not reflect them.
    Call("qki_set_version").text(sdk_version).text(sdk_lang).text(third).text(fourth);
    return scripted_status("qki_set_version");
}

ZSIM_EXPORT int qki_set_mode_consistency(bool mode) {
    // The flag is logged and has no effect on any other call.
    Call("qki_set_mode_consistency").flag(mode);
    return scripted_status("qki_set_mode_consistency");
}

ZSIM_EXPORT int qki_set_backtest_config(const char *start_time, const char *end_time, double initial_cash,
                                        double transaction_ratio, double commission_ratio, double commission_unit,
                                        double slippage_ratio, double option_float_margin_ratio1,
                                        double option_float_margin_ratio2, int adjust, int match_mode,
                                        int check_cache) {
    // Arguments are logged in parameter order; none of them configures the virtual clock, the
    // session or the broker.
    Call("qki_set_backtest_config")
        .text(start_time)
        .text(end_time)
        .f64(initial_cash)
        .f64(transaction_ratio)
        .f64(commission_ratio)
        .f64(commission_unit)
        .f64(slippage_ratio)
        .f64(option_float_margin_ratio1)
        .f64(option_float_margin_ratio2)
        .i32(adjust)
        .i32(match_mode)
        .i32(check_cache);
    return scripted_status("qki_set_backtest_config");
}

ZSIM_EXPORT int qki_smart_reorder(const char *symbol, double price, int volume, int side, int order_type,
                                  int position_effect, int repeat_n, int max_price_offset, int time_out, int time_wait,
                                  const char *account) {
    // The reorder is only logged; it places nothing with the paper broker, whose orders and fills
    // counts stay unchanged.
    Call("qki_smart_reorder")
        .text(symbol)
        .f64(price)
        .i32(volume)
        .i32(side)
        .i32(order_type)
        .i32(position_effect)
        .i32(repeat_n)
        .i32(max_price_offset)
        .i32(time_out)
        .i32(time_wait)
        .text(account);
    // ok when the function has no script entry.
    return scripted_status("qki_smart_reorder");
}

// --- message bus and mode: logged, nothing to answer ---

ZSIM_EXPORT void qki_set_bus_info(const char *server_addr, const char *user_name, const char *password) {
    // The bus calls that return nothing read no script; only the call log records them.
    Call("qki_set_bus_info").text(server_addr).text(user_name).text(password);
}

ZSIM_EXPORT void qki_set_bus_secure(int in_mode, const char *tlsca, const char *tlscert, const char *tlskey,
                                    bool skip_verify) {
    Call("qki_set_bus_secure").i32(in_mode).text(tlsca).text(tlscert).text(tlskey).flag(skip_verify);
}

ZSIM_EXPORT void qki_add_bus_topic(const char *topic) { Call("qki_add_bus_topic").text(topic); }

ZSIM_EXPORT int qki_send_msg_to_bus(const char *topic, const char *msg) {
    // Sending only logs the topic and message; no event is queued for the topic.
    Call("qki_send_msg_to_bus").text(topic).text(msg);
    return scripted_status("qki_send_msg_to_bus");
}

// The mode is logged and has no effect on the run loop or the clock.
ZSIM_EXPORT void qki_set_mode(int mode) { Call("qki_set_mode").i32(mode); }
