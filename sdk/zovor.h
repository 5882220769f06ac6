/* The zovor SDK as this module calls it: every function and the event callback type.
 *
 * Conventions: statuses and integers are int; a serialized request is (const char *req, int req_len);
 * a response comes back through (char **res, int *res_len) and stays owned by the SDK until the
 * calling thread next calls into it; strings are NUL-terminated and SDK-owned strings are never freed
 * by the caller. Functions whose result this module ignores still return int, except the four bus and
 * mode setters that return void.
 */
#ifndef ZOVOR_SDK_H
#define ZOVOR_SDK_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The payload is passed with an explicit length, so a handler should bound its reads of data by
   data_len rather than scan for a terminator. Only msg_type is covered by the NUL-terminated
   string convention. */
typedef void (*qki_event_callback)(const char *msg_type, const char *data, int data_len);

/* Request/response: one serialized request in, a status and one response out. */
int qki_current_price_pb(const char *req, int req_len, char **res, int *res_len);
/* Under the ownership rule, the buffer left in res stops being valid as soon as this thread makes
   its next SDK call. That includes qki_strerror or qki_get_ext_errormsg made to explain a failing
   status. Decode or copy the response first. */
int qki_place_order_pb(const char *req, int req_len, char **res, int *res_len);
/* This has the same shape as every request/response entry in this block. One calling pattern
   (serialize, call, check the int status, read res up to res_len) serves them all. */
int qki_last_tick_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_unfinished_orders_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_orders_pb(const char *req, int req_len, char **res, int *res_len);
int qki_close_all_positions_pb(const char *req, int req_len, char **res, int *res_len);
/* When several of these queries run back to back on one thread, each response must be consumed
   before the next call, because the later call ends the earlier buffer's lifetime. */
int qki_get_execution_reports_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_cash_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_positions_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_account_status_pb(const char *req, int req_len, char **res, int *res_len);
int qki_raw_func_pb(const char *req, int req_len, char **res, int *res_len);
int qki_repay_cash_directly_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_collateral_instruments_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_borrowable_instruments_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_borrowable_instruments_positions_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_credit_contracts_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_credit_cash_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_ipo_quota_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_ipo_instruments_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_ipo_match_number_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_ipo_lot_info_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_parameters_pb(const char *req, int req_len, char **res, int *res_len);
/* The _l2 history queries are separate symbols from the _pb history queries further down, but they
   share the signature, so callers differ only in which function they name. */
int qki_history_ticks_l2_pb(const char *req, int req_len, char **res, int *res_len);
int qki_history_bars_l2_pb(const char *req, int req_len, char **res, int *res_len);
int qki_history_transaction_l2_pb(const char *req, int req_len, char **res, int *res_len);
int qki_place_algo_orders_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_algo_orders_pb(const char *req, int req_len, char **res, int *res_len);
int qki_history_order_l2_pb(const char *req, int req_len, char **res, int *res_len);
int qki_history_order_queue_l2_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_entrustable_volume_by_symbol_pb(const char *req, int req_len, char **res, int *res_len);
/* From here on, several entries drop the _pb suffix but keep the identical (req, req_len, res,
   res_len) signature. They are called exactly like the suffixed ones. */
int qki_get_symbol_infos(const char *req, int req_len, char **res, int *res_len);
int qki_get_symbols_v2(const char *req, int req_len, char **res, int *res_len);
int qki_get_history_symbol(const char *req, int req_len, char **res, int *res_len);
int qki_get_trading_session(const char *req, int req_len, char **res, int *res_len);
int qki_get_contract_expire_rest_days(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_industry_category(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_industry_constituents(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_symbol_industry(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_sector_category(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_sector_constituents(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_symbol_sector(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_index_constituents(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_index_history_constituents(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_dividend(const char *req, int req_len, char **res, int *res_len);
/* This is declared without the qki_ prefix its neighbours carry. A binding must reference this
   exact name or it will not link. */
int stk_get_ration(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_adj_factor(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_shareholder_num(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_top_shareholder(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_share_change(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_fundamentals_balance(const char *req, int req_len, char **res, int *res_len);
/* Each _pt entry sits beside a same-named entry without the suffix and has the same signature.
   They are distinct symbols, so choosing between them is a matter of which function is named. */
int qki_stk_get_fundamentals_balance_pt(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_fundamentals_cashflow(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_fundamentals_cashflow_pt(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_fundamentals_income(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_fundamentals_income_pt(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_finance_prime(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_finance_prime_pt(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_finance_deriv(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_finance_deriv_pt(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_daily_valuation(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_daily_valuation_pt(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_daily_mktvalue(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_daily_mktvalue_pt(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_daily_basic(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_daily_basic_pt(const char *req, int req_len, char **res, int *res_len);
/* The fut_, fnd_ and bnd_ groups follow the same stk_ naming pattern. None of them changes the
   calling convention. */
int qki_fut_get_continuous_contracts(const char *req, int req_len, char **res, int *res_len);
int qki_fut_get_contract_info(const char *req, int req_len, char **res, int *res_len);
int qki_fut_get_transaction_ranking(const char *req, int req_len, char **res, int *res_len);
int qki_fut_get_transaction_rankings(const char *req, int req_len, char **res, int *res_len);
int qki_fut_get_warehouse_receipt(const char *req, int req_len, char **res, int *res_len);
int qki_fnd_get_etf_components(const char *req, int req_len, char **res, int *res_len);
int qki_fnd_get_portfolio(const char *req, int req_len, char **res, int *res_len);
int qki_fnd_get_net_value(const char *req, int req_len, char **res, int *res_len);
int qki_fnd_get_adj_factor(const char *req, int req_len, char **res, int *res_len);
int qki_fnd_get_dividend(const char *req, int req_len, char **res, int *res_len);
int qki_fnd_get_split(const char *req, int req_len, char **res, int *res_len);
int qki_bnd_get_conversion_price(const char *req, int req_len, char **res, int *res_len);
int qki_bnd_get_call_info(const char *req, int req_len, char **res, int *res_len);
int qki_bnd_get_put_info(const char *req, int req_len, char **res, int *res_len);
int qki_bnd_get_amount_change(const char *req, int req_len, char **res, int *res_len);
int qki_get_trading_dates_by_year(const char *req, int req_len, char **res, int *res_len);
/* The option order entries go through the same serialized request/response path as
   qki_place_order_pb. Nothing here routes them through the status-only block. */
int qki_option_comb_entrust_pb(const char *req, int req_len, char **res, int *res_len);
int qki_option_sep_entrust_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_option_combinable_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_option_comb_position_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_fundamentals(const char *req, int req_len, char **res, int *res_len);
int qki_get_fundamentals_n(const char *req, int req_len, char **res, int *res_len);
int qki_get_instrumentInfos(const char *req, int req_len, char **res, int *res_len);
int qki_get_fuzzy_match_instrumentInfos(const char *req, int req_len, char **res, int *res_len);
int qki_get_history_instruments(const char *req, int req_len, char **res, int *res_len);
int qki_get_constituents(const char *req, int req_len, char **res, int *res_len);
int qki_get_sector(const char *req, int req_len, char **res, int *res_len);
int qki_get_industry(const char *req, int req_len, char **res, int *res_len);
int qki_get_concept(const char *req, int req_len, char **res, int *res_len);
int qki_get_trading_dates(const char *req, int req_len, char **res, int *res_len);
int qki_get_previous_trading_date(const char *req, int req_len, char **res, int *res_len);
int qki_get_next_trading_date(const char *req, int req_len, char **res, int *res_len);
int qki_get_dividends(const char *req, int req_len, char **res, int *res_len);
int qki_get_dividends_snapshot(const char *req, int req_len, char **res, int *res_len);
int qki_get_continuous_contracts(const char *req, int req_len, char **res, int *res_len);
int qki_get_varietyinfos(const char *req, int req_len, char **res, int *res_len);
int qki_get_trading_time(const char *req, int req_len, char **res, int *res_len);
int qki_option_get_symbols_by_exchange(const char *req, int req_len, char **res, int *res_len);
int qki_option_get_symbols_by_in_at_out(const char *req, int req_len, char **res, int *res_len);
int qki_option_get_delisted_dates(const char *req, int req_len, char **res, int *res_len);
int qki_option_get_exercise_prices(const char *req, int req_len, char **res, int *res_len);
/* These take the same arguments as the _l2 history entries above. A wrapper that is generic over
   the function pointer can serve both sets. */
int qki_history_ticks_pb(const char *req, int req_len, char **res, int *res_len);
int qki_history_bars_pb(const char *req, int req_len, char **res, int *res_len);
int qki_history_ticks_n_pb(const char *req, int req_len, char **res, int *res_len);
int qki_history_bars_n_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_instruments(const char *req, int req_len, char **res, int *res_len);
int qki_get_trading_times_ext(const char *req, int req_len, char **res, int *res_len);
int qki_get_convertible_bond_call_info(const char *req, int req_len, char **res, int *res_len);
int qki_get_previous_n_trading_dates(const char *req, int req_len, char **res, int *res_len);
int qki_get_next_n_trading_dates(const char *req, int req_len, char **res, int *res_len);
int qki_stk_abnor_change_stocks(const char *req, int req_len, char **res, int *res_len);
int qki_stk_abnor_change_detail(const char *req, int req_len, char **res, int *res_len);
int qki_stk_quota_shszhk_infos(const char *req, int req_len, char **res, int *res_len);
int qki_stk_hk_inst_holding_detail_info(const char *req, int req_len, char **res, int *res_len);
int qki_stk_hk_inst_holding_info(const char *req, int req_len, char **res, int *res_len);
int qki_stk_active_stock_top10_shszhk_info(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_money_flow(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_finance_audit(const char *req, int req_len, char **res, int *res_len);
int qki_stk_get_finance_forecast(const char *req, int req_len, char **res, int *res_len);
int qki_fnd_get_share(const char *req, int req_len, char **res, int *res_len);
int qki_bnd_get_analysis(const char *req, int req_len, char **res, int *res_len);
/* The _v2 entries coexist with qki_get_cash_pb and qki_get_positions_pb rather than replacing
   them. Both pairs remain callable symbols. */
int qki_get_cash_pb_v2(const char *req, int req_len, char **res, int *res_len);
int qki_get_positions_pb_v2(const char *req, int req_len, char **res, int *res_len);
int qki_get_instrument_pool_by_name_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_instrument_pools_pb(const char *req, int req_len, char **res, int *res_len);
int qki_get_open_call_auction(const char *req, int req_len, char **res, int *res_len);

/* Connection, identity, configuration and reorder. */
int qki_set_token(const char *token);
/* This is a second token setter next to qki_set_token, with the same single-string argument and
   int status. */
int qki_set_apitoken(const char *token);
/* The result is SDK-owned and must never be freed by the caller. Copy it if an independent value
   is needed. */
const char *qki_get_encrypted_token(void);
const char *qki_get_orgcode(void);
int qki_set_serv_addr(const char *addr);
/* Unlike qki_set_serv_addr, this takes orgcode and site_id alongside the address. All three are
   NUL-terminated strings. */
int qki_set_serv_addr_v5(const char *addr, const char *orgcode, const char *site_id);
int qki_set_strategy_id(const char *strategy_id);
int qki_set_account_id(const char *account_ids);
int qki_set_mfp(const char *mfp);
int qki_set_ctp_md_info(const char *front_addresses, const char *user_name, const char *password);
/* Only the first two of the four string parameters are named. Callers must supply the last two
   purely by position. */
int qki_set_version(const char *sdk_version, const char *sdk_lang, const char *, const char *);
/* The bool here and elsewhere comes from the stdbool.h include at the top, so plain C callers get
   the same type C++ callers do. */
int qki_set_mode_consistency(bool mode);
int qki_set_simtrade_only(void);
int qki_use_dsproxy(void);
int qki_set_max_wait_time(int max_wait_time);
int qki_set_backtest_threadnum(int n);
int qki_set_backtest_intraday(int req);
/* Eight adjacent doubles and three trailing ints are all positional. Swapping two arguments of the
   same type still compiles and silently misconfigures the run, so call sites should be checked
   argument by argument. */
int qki_set_backtest_config(const char *start_time, const char *end_time, double initial_cash, double transaction_ratio,
                            double commission_ratio, double commission_unit, double slippage_ratio,
                            double option_float_margin_ratio1, double option_float_margin_ratio2, int adjust,
                            int match_mode, int check_cache);
/* Most of these are consecutive ints (volume, side, order_type, position_effect and the four
   repeat/offset/timing values). This makes transposition errors invisible to the compiler. The
   account is the last argument, not the first. */
int qki_smart_reorder(const char *symbol, double price, int volume, int side, int order_type, int position_effect,
                      int repeat_n, int max_price_offset, int time_out, int time_wait, const char *account);
/* This takes a single int id and returns an int status like the other setters. */
int qki_smart_reorder_cancel(int reorder_id);

/* Run loop, timers, subscriptions and events. The callback runs on the thread inside qki_run or qki_poll. */
int qki_set_event_callback_pb(qki_event_callback cb);
/* The callback fires on the thread that enters this call. Any state the handler shares with other
   threads needs synchronisation against that thread. */
int qki_run(void);
int qki_stop(void);
/* This takes no argument, so the value is whatever the SDK recorded. It is returned as a plain int
   like every other status. */
int qki_get_stop_error_code(void);
int qki_set_timer(int interval);
int qki_schedule(const char *date_rule, const char *time_rule);
int qki_user_timer(int period, int start_delay);
int qki_user_timer_stop(int timer_id);
/* unsubscribe_previous is a bool in the signature. Symbols and frequency travel as single
   NUL-terminated strings. */
int qki_subscribe(const char *symbols, const char *frequency, bool unsubscribe_previous);
/* This mirrors qki_subscribe but takes no bool, so it has only the two string arguments. */
int qki_unsubscribe(const char *symbols, const char *frequency);
/* The returned text is SDK-owned and must not be freed. Calling this ends the lifetime of any
   pending response buffer on the same thread. */
const char *qki_strerror(int errorno);
/* This takes no argument, so the message reflects SDK-held state rather than a status passed in by
   the caller. */
const char *qki_get_ext_errormsg(void);

/* Status-only requests. */
int qki_del_instrument_pool_by_name_pb(const char *req, int req_len);
int qki_set_instrument_pool_symbols_pb(const char *req, int req_len);
int qki_pause_algo_orders_pb(const char *req, int req_len);
int qki_cancel_algo_orders_pb(const char *req, int req_len);
/* The cancel requests report only a status. Any detail about what was cancelled has to come from a
   separate query or an event. */
int qki_cancel_orders_pb(const char *req, int req_len);
int qki_cancel_all_orders_pb(const char *req, int req_len);
int qki_set_parameters_pb(const char *req, int req_len);
int qki_add_parameters_pb(const char *req, int req_len);
int qki_log_pb(const char *req, int req_len);

/* Keyed responses and the server address. */
int qki_get_child_orders_pb(const char *account_id, const char *algo_id, char **res, int *res_len);
/* This mixes both styles: a serialized req with explicit length plus two NUL-terminated strings,
   followed by the usual response pair. */
int qki_algo_order_batch_pb(const char *req, int req_len, const char *algo_name, const char *algo_params, char **res,
                            int *res_len);
/* Symbols and fields are plain strings and include_call_auction is a bool. There is no serialized
   request, only the response pair. */
int qki_current_pb(const char *symbols, bool include_call_auction, const char *fields, char **res, int *res_len);
/* This takes no input at all. Only the response pair and the int status are involved. */
int qki_get_account_info_pb(char **res, int *res_len);
/* Unlike the response pair elsewhere, there is no length out-parameter. The string left in addr is
   bounded only by its terminator. */
int qki_get_serv_addr(const char *serv_id, char **addr);

/* Message bus. */
void qki_set_bus_info(const char *server_addr, const char *user_name, const char *password);
/* This is void as well. in_mode is an int, the three TLS arguments are strings and skip_verify is
   a bool. */
void qki_set_bus_secure(int in_mode, const char *tlsca, const char *tlscert, const char *tlskey, bool skip_verify);
/* Topics are added one at a time, with no status returned. */
void qki_add_bus_topic(const char *topic);
/* Unlike the other bus functions, this returns an int, so a send can report failure. */
int qki_send_msg_to_bus(const char *topic, const char *msg);

/* Reached only through the raw module attributes. */
const char *qki_get_c_version(void);
int qki_init(void);
/* Two clock readings are offered: this one as a long long, the next as a double. */
long long qki_now(void);
double qki_now_plus(void);
/* The event callback also runs inside this call, so repeated polling is an alternative to qki_run
   for delivering events on the polling thread. */
int qki_poll(void);
/* This is the fourth void setter. There is no status to check after changing the mode. */
void qki_set_mode(int mode);

#ifdef __cplusplus
}
#endif

#endif
