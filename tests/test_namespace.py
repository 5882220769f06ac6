"""The module body: what its namespace holds right after import, and in which order."""

import json

import pytest
from child import run_python

import z_ira

CONSTANTS = ["functools", "platform", "CSDK_OPERATE_SUCCESS", "qksdklogger", "IS_PY2", "IS_PY3"]
HELPERS = ["is_windows", "is_linux", "adapt_to_python3", "c_status_ok", "c_status_fail"]
BINDINGS = """
py_qki_set_mode_consistency py_qki_current py_qki_current_price py_qki_get_serv_addr py_qki_set_bus_info
py_qki_set_bus_secure py_qki_add_bus_topic py_qki_send_msg_to_bus py_qki_set_data_callback py_qki_schedule
py_qki_set_backtest_config py_qki_place_order py_qki_set_backtest_intraday py_qki_last_tick
py_qki_get_unfinished_orders py_qki_get_orders py_qki_cancel_all_orders py_qki_close_all_positions
py_qki_get_execution_reports py_qki_get_cash py_qki_get_positions py_qki_cancel_order py_qki_set_strategy_id
py_qki_subscribe py_qki_set_token py_qki_get_encrypted_token py_qki_get_orgcode py_qki_set_mfp
py_qki_set_apitoken py_qki_unsubscribe py_qki_set_serv_addr py_qki_set_ctp_md_info py_qki_get_accounts
py_qki_get_account_status py_qki_raw_func py_qki_repay_cash_directly_pb py_qki_get_collateral_instruments_pb
py_qki_get_borrowable_instruments_pb py_qki_get_borrowable_instruments_positions_pb
py_qki_get_credit_contracts_pb py_qki_get_credit_cash_pb py_qki_get_ipo_quota_pb py_qki_get_ipo_instruments_pb
py_qki_get_ipo_match_number_pb py_qki_get_ipo_lot_info_pb py_qki_get_parameters py_qki_add_parameters
py_qki_set_parameters py_qki_log py_qki_strerror py_qki_get_ext_errormsg py_qki_run py_qki_stop
py_qki_set_timer py_qki_set_version py_qki_history_ticks_l2 py_qki_history_bars_l2
py_qki_history_transaction_l2 py_qki_place_algo_orders py_qki_algo_order_batch py_qki_cancel_algo_orders
py_qki_pause_algo_orders py_qki_get_algo_orders py_qki_get_child_orders py_qki_history_order_l2
py_qki_history_order_queue_l2 py_qki_get_entrustable_volume_by_symbol_pb py_qki_smart_reorder
py_qki_smart_reorder_cancel py_qki_user_timer py_qki_user_timer_stop py_qki_set_serv_addr_v5
py_qki_set_account_id py_qki_set_simtrade_only py_qki_get_symbol_infos py_qki_get_symbols_v2
py_qki_get_history_symbol py_qki_get_trading_session py_qki_get_contract_expire_rest_days
py_qki_stk_get_industry_category py_qki_stk_get_industry_constituents py_qki_stk_get_symbol_industry
py_qki_stk_get_sector_category py_qki_stk_get_sector_constituents py_qki_stk_get_symbol_sector
py_qki_stk_get_index_constituents py_qki_stk_get_index_history_constituents py_qki_stk_get_dividend
py_stk_get_ration py_qki_stk_get_adj_factor py_qki_stk_get_shareholder_num py_qki_stk_get_top_shareholder
py_qki_stk_get_share_change py_qki_stk_get_fundamentals_balance py_qki_stk_get_fundamentals_balance_pt
py_qki_stk_get_fundamentals_cashflow py_qki_stk_get_fundamentals_cashflow_pt py_qki_stk_get_fundamentals_income
py_qki_stk_get_fundamentals_income_pt py_qki_stk_get_finance_prime py_qki_stk_get_finance_prime_pt
py_qki_stk_get_finance_deriv py_qki_stk_get_finance_deriv_pt py_qki_stk_get_daily_valuation
py_qki_stk_get_daily_valuation_pt py_qki_stk_get_daily_mktvalue py_qki_stk_get_daily_mktvalue_pt
py_qki_stk_get_daily_basic py_qki_stk_get_daily_basic_pt py_qki_fut_get_continuous_contracts
py_qki_fut_get_contract_info py_qki_fut_get_transaction_ranking py_qki_fut_get_transaction_rankings
py_qki_fut_get_warehouse_receipt py_qki_fnd_get_etf_constituents py_qki_fnd_get_portfolio
py_qki_fnd_get_net_value py_qki_fnd_get_adj_factor py_qki_fnd_get_dividend py_qki_fnd_get_split
py_qki_bnd_get_conversion_price py_qki_bnd_get_call_info py_qki_bnd_get_put_info py_qki_bnd_get_amount_change
py_get_trading_dates_by_year py_qki_option_comb_entrust_pb py_qki_option_sep_entrust_pb
py_qki_get_option_combinable_pb py_qki_get_option_comb_position_pb py_qki_get_fundamentals
py_qki_get_fundamentals_n py_qki_get_instrumentInfos py_qki_get_fuzzy_match_instrumentInfos
py_qki_get_history_instruments py_qki_get_constituents py_qki_get_sector py_qki_get_industry py_qki_get_concept
py_qki_get_trading_dates py_qki_get_previous_trading_date py_qki_get_next_trading_date py_qki_get_dividends
py_qki_get_dividends_snapshot py_qki_get_continuous_contracts py_qki_get_varietyinfos py_qki_get_trading_time
py_qki_option_get_symbols_by_exchange py_qki_option_get_symbols_by_in_at_out py_qki_option_get_delisted_dates
py_qki_option_get_exercise_prices py_qki_history_ticks_pb py_qki_history_bars_pb py_qki_history_ticks_n_pb
py_qki_history_bars_n_pb py_qki_get_instruments py_qki_get_trading_times_ext
py_qki_get_convertible_bond_call_info py_qki_set_max_wait_time py_qki_set_backtest_threadnum
py_qki_get_stop_error_code py_qki_use_dsproxy py_qki_get_previous_n_trading_dates
py_qki_get_next_n_trading_dates py_qki_stk_abnor_change_stocks py_qki_stk_abnor_change_detail
py_qki_stk_quota_shszhk_infos py_qki_stk_hk_inst_holding_detail_info py_qki_stk_hk_inst_holding_info
py_qki_stk_active_stock_top10_shszhk_info py_qki_stk_get_money_flow py_qki_stk_get_finance_audit
py_qki_stk_get_finance_forecast py_qki_fnd_get_share py_qki_bnd_get_analysis py_qki_get_cash_pb_v2
py_qki_get_positions_pb_v2 py_qki_get_instrument_pool_by_name_pb py_qki_get_instrument_pools_pb
py_qki_set_instrument_pool_symbols_pb py_qki_del_instrument_pool_by_name_pb py_qki_get_open_call_auction
""".split()
ADAPTED = set(
    """
py_qki_set_mode_consistency py_qki_current py_qki_current_price py_qki_get_serv_addr py_qki_set_bus_info
py_qki_set_bus_secure py_qki_add_bus_topic py_qki_send_msg_to_bus py_qki_schedule py_qki_set_backtest_config
py_qki_place_order py_qki_set_backtest_intraday py_qki_last_tick py_qki_get_unfinished_orders py_qki_get_orders
py_qki_cancel_all_orders py_qki_close_all_positions py_qki_get_execution_reports py_qki_get_cash
py_qki_get_positions py_qki_cancel_order py_qki_set_strategy_id py_qki_subscribe py_qki_set_token
py_qki_get_encrypted_token py_qki_get_orgcode py_qki_set_mfp py_qki_set_apitoken py_qki_unsubscribe
py_qki_set_serv_addr py_qki_set_ctp_md_info py_qki_get_account_status py_qki_raw_func
py_qki_repay_cash_directly_pb py_qki_get_collateral_instruments_pb py_qki_get_borrowable_instruments_pb
py_qki_get_borrowable_instruments_positions_pb py_qki_get_credit_contracts_pb py_qki_get_credit_cash_pb
py_qki_get_ipo_quota_pb py_qki_get_ipo_instruments_pb py_qki_get_ipo_match_number_pb py_qki_get_ipo_lot_info_pb
py_qki_set_version py_qki_history_ticks_l2 py_qki_history_bars_l2 py_qki_history_transaction_l2
py_qki_place_algo_orders py_qki_algo_order_batch py_qki_cancel_algo_orders py_qki_pause_algo_orders
py_qki_get_algo_orders py_qki_get_child_orders py_qki_history_order_l2 py_qki_history_order_queue_l2
py_qki_get_entrustable_volume_by_symbol_pb py_qki_smart_reorder py_qki_smart_reorder_cancel py_qki_user_timer
py_qki_user_timer_stop
""".split()
)
WITHOUT_PARAMETERS = {
    "py_qki_get_encrypted_token",
    "py_qki_get_orgcode",
    "py_qki_get_accounts",
    "py_qki_get_ext_errormsg",
    "py_qki_run",
    "py_qki_stop",
    "py_qki_set_simtrade_only",
    "py_qki_get_stop_error_code",
    "py_qki_use_dsproxy",
}
RAW = [
    "qki_add_bus_topic",
    "qki_get_c_version",
    "qki_get_encrypted_token",
    "qki_get_ext_errormsg",
    "qki_get_orgcode",
    "qki_init",
    "qki_now",
    "qki_now_plus",
    "qki_poll",
    "qki_send_msg_to_bus",
    "qki_set_bus_info",
    "qki_set_bus_secure",
    "qki_set_mode",
    "qki_strerror",
]
RECORDS = ["QuoteItemLikeDict2", "TickLikeDict2", "BarLikeDict2", "ObjectLikeDict2"]

# Run in a fresh interpreter: the namespace as the module body left it, before any test rebinds a global.
DUMP = """
import json, sys, z_ira
out = []
for name, value in vars(z_ira).items():
    out.append({"name": name, "__name__": getattr(value, "__name__", None),
                "__qualname__": getattr(value, "__qualname__", None),
                "__module__": getattr(value, "__module__", None),
                "__doc__": value.__doc__ if callable(value) else None,
                "type": type(value).__name__, "repr": repr(value) if name == "__test__" else None})
json.dump(out, sys.stdout)
"""


@pytest.fixture(scope="module")
def fresh():
    done = run_python(DUMP)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_the_lists_hold_each_name_once():
    assert len(BINDINGS) == len(set(BINDINGS)) == 181
    assert len(ADAPTED) == 60 and ADAPTED <= set(BINDINGS)


def test_body_order(fresh):
    names = [entry["name"] for entry in fresh if not entry["name"].startswith("__") or entry["name"] == "__test__"]
    # The record classes come between the constants and the helpers.
    body = [n for n in names if n not in RECORDS]
    assert body == CONSTANTS + HELPERS + BINDINGS + ["__test__"] + RAW
    assert names[: len(CONSTANTS)] == CONSTANTS
    assert names[-len(HELPERS + BINDINGS) - 1 - len(RAW) :] == HELPERS + BINDINGS + ["__test__"] + RAW


def test_no_handler_before_one_is_installed(fresh):
    assert "f" not in [entry["name"] for entry in fresh]


def test_test_dict_is_empty(fresh):
    (entry,) = [e for e in fresh if e["name"] == "__test__"]
    assert (entry["type"], entry["repr"]) == ("dict", "{}")


@pytest.mark.parametrize("name", BINDINGS)
def test_binding_function_object(fresh, name):
    (entry,) = [e for e in fresh if e["name"] == name]
    if name in ADAPTED:
        assert (entry["__name__"], entry["__qualname__"]) == ("wrapper", "adapt_to_python3.<locals>.wrapper")
    else:
        assert (entry["__name__"], entry["__qualname__"], entry["type"]) == (name, name, "builtin_function_or_method")
    assert entry["__module__"] == "z_ira"
    assert entry["__doc__"] is None


@pytest.mark.parametrize("name", HELPERS)
def test_helper_function_object(fresh, name):
    (entry,) = [e for e in fresh if e["name"] == name]
    assert (entry["__name__"], entry["__qualname__"], entry["__module__"]) == (name, name, "z_ira")
    assert (entry["__doc__"] is None) == (name in {"is_windows", "is_linux"})


def test_raw_attributes_come_last_as_wrap(fresh):
    tail = fresh[-len(RAW) :]
    assert [e["name"] for e in tail] == RAW
    assert {e["__name__"] for e in tail} == {"wrap"}
    assert all(e["__doc__"].startswith("wrap(") for e in tail)


@pytest.mark.parametrize("name", BINDINGS)
def test_each_published_binding_is_bound_to_its_own_function(sim, name):
    # The argument error names the function behind the published object, adapted or not.
    with pytest.raises(TypeError) as info:
        getattr(z_ira, name)(unknown_keyword=1)
    expected = (
        "takes no keyword arguments"
        if name in WITHOUT_PARAMETERS
        else "got an unexpected keyword argument 'unknown_keyword'"
    )
    assert str(info.value) == f"{name}() {expected}"
    assert sim.calls() == []
