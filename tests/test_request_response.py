"""The request/response family: one request in, (status, response) or (status, None) out."""

import traceback

import pytest
from shapes import member_names
from zovor_sim import Request

import z_ira

# Members whose SDK function is their own name without "py_" plus "_pb".
WITH_PB = {
    "py_qki_history_bars_l2",
    "py_qki_history_ticks_l2",
    "py_qki_history_transaction_l2",
    "py_qki_history_order_l2",
    "py_qki_history_order_queue_l2",
    "py_qki_last_tick",
    "py_qki_current_price",
    "py_qki_place_order",
    "py_qki_get_orders",
    "py_qki_get_unfinished_orders",
    "py_qki_get_execution_reports",
    "py_qki_get_positions",
    "py_qki_get_cash",
    "py_qki_close_all_positions",
    "py_qki_get_account_status",
    "py_qki_place_algo_orders",
    "py_qki_get_algo_orders",
    "py_qki_get_parameters",
    "py_qki_raw_func",
}
RENAMED = {
    "py_get_trading_dates_by_year": "qki_get_trading_dates_by_year",
    "py_qki_fnd_get_etf_constituents": "qki_fnd_get_etf_components",
}
ADAPTED = WITH_PB - {"py_qki_get_parameters"} | {
    "py_qki_get_entrustable_volume_by_symbol_pb",
    "py_qki_get_credit_cash_pb",
    "py_qki_get_credit_contracts_pb",
    "py_qki_get_borrowable_instruments_pb",
    "py_qki_get_borrowable_instruments_positions_pb",
    "py_qki_get_collateral_instruments_pb",
    "py_qki_repay_cash_directly_pb",
    "py_qki_get_ipo_instruments_pb",
    "py_qki_get_ipo_quota_pb",
    "py_qki_get_ipo_match_number_pb",
    "py_qki_get_ipo_lot_info_pb",
}
PLAIN = """
py_qki_history_bars_pb py_qki_history_bars_n_pb py_qki_history_ticks_pb py_qki_history_ticks_n_pb
py_qki_get_open_call_auction py_qki_get_instruments py_qki_get_history_instruments py_qki_get_instrumentInfos
py_qki_get_fuzzy_match_instrumentInfos py_qki_get_symbol_infos py_qki_get_symbols_v2 py_qki_get_history_symbol
py_qki_get_varietyinfos py_qki_get_continuous_contracts py_qki_get_contract_expire_rest_days py_qki_get_constituents
py_qki_get_concept py_qki_get_industry py_qki_get_sector py_qki_get_dividends py_qki_get_dividends_snapshot
py_qki_get_fundamentals py_qki_get_fundamentals_n py_qki_get_convertible_bond_call_info py_qki_get_trading_dates
py_get_trading_dates_by_year py_qki_get_previous_trading_date py_qki_get_next_trading_date
py_qki_get_previous_n_trading_dates py_qki_get_next_n_trading_dates py_qki_get_trading_session
py_qki_get_trading_time py_qki_get_trading_times_ext py_qki_stk_get_daily_basic py_qki_stk_get_daily_basic_pt
py_qki_stk_get_daily_mktvalue py_qki_stk_get_daily_mktvalue_pt py_qki_stk_get_daily_valuation
py_qki_stk_get_daily_valuation_pt py_qki_stk_get_finance_deriv py_qki_stk_get_finance_deriv_pt
py_qki_stk_get_finance_prime py_qki_stk_get_finance_prime_pt py_qki_stk_get_fundamentals_income
py_qki_stk_get_fundamentals_income_pt py_qki_stk_get_fundamentals_cashflow py_qki_stk_get_fundamentals_cashflow_pt
py_qki_stk_get_fundamentals_balance py_qki_stk_get_fundamentals_balance_pt py_qki_stk_get_finance_forecast
py_qki_stk_get_finance_audit py_qki_stk_get_money_flow py_qki_stk_get_share_change py_qki_stk_get_top_shareholder
py_qki_stk_get_shareholder_num py_qki_stk_get_adj_factor py_stk_get_ration py_qki_stk_get_dividend
py_qki_stk_get_index_constituents py_qki_stk_get_index_history_constituents py_qki_stk_get_symbol_sector
py_qki_stk_get_sector_constituents py_qki_stk_get_sector_category py_qki_stk_get_symbol_industry
py_qki_stk_get_industry_constituents py_qki_stk_get_industry_category py_qki_stk_active_stock_top10_shszhk_info
py_qki_stk_hk_inst_holding_info py_qki_stk_hk_inst_holding_detail_info py_qki_stk_quota_shszhk_infos
py_qki_stk_abnor_change_detail py_qki_stk_abnor_change_stocks py_qki_fnd_get_share py_qki_fnd_get_split
py_qki_fnd_get_dividend py_qki_fnd_get_adj_factor py_qki_fnd_get_net_value py_qki_fnd_get_portfolio
py_qki_fnd_get_etf_constituents py_qki_bnd_get_analysis py_qki_bnd_get_amount_change py_qki_bnd_get_put_info
py_qki_bnd_get_call_info py_qki_bnd_get_conversion_price py_qki_fut_get_contract_info
py_qki_fut_get_continuous_contracts py_qki_fut_get_warehouse_receipt py_qki_fut_get_transaction_ranking
py_qki_fut_get_transaction_rankings py_qki_option_get_exercise_prices py_qki_option_get_delisted_dates
py_qki_option_get_symbols_by_in_at_out py_qki_option_get_symbols_by_exchange py_qki_get_option_comb_position_pb
py_qki_get_option_combinable_pb py_qki_option_sep_entrust_pb py_qki_option_comb_entrust_pb
py_qki_get_positions_pb_v2 py_qki_get_cash_pb_v2 py_qki_get_instrument_pools_pb
py_qki_get_instrument_pool_by_name_pb
""".split()
MEMBERS = sorted(set(PLAIN) | WITH_PB | ADAPTED)


def sdk_name(member):
    if member in RENAMED:
        return RENAMED[member]
    return member[len("py_") :] + ("_pb" if member in WITH_PB else "")


def test_the_table_holds_every_member_of_the_module():
    # Each row's call is checked below; a member of the module missing from the table would go untested.
    assert member_names(z_ira) == MEMBERS
    assert len(MEMBERS) == 131


@pytest.mark.parametrize("member", MEMBERS)
def test_member_lends_the_request_and_copies_the_response(sim, member):
    fn = sdk_name(member)
    req = b"\x08\x01\x00request-" + member.encode()
    sim.set_response(fn, b"response\x00of " + fn.encode())
    assert getattr(z_ira, member)(req) == (0, b"response\x00of " + fn.encode())
    # The SDK saw the caller's own storage (no copy) and the whole length, NUL bytes included.
    assert sim.calls() == [(fn, (Request(sim.buffer_address(req), len(req), req),))]
    assert (getattr(z_ira, member).__name__ == "wrapper") == (member in ADAPTED)


def test_failure_gives_none_even_when_the_sdk_set_a_response(sim):
    sim.set_status("qki_history_bars_pb", 1001)
    sim.set_response("qki_history_bars_pb", b"ignored")
    assert z_ira.py_qki_history_bars_pb(b"r") == (1001, None)


@pytest.mark.parametrize(
    "req",
    [b"", bytearray(), bytearray(b"ab\x00c"), type("B", (bytes,), {})(b"sub")],
    ids=["empty-bytes", "empty-bytearray", "bytearray", "bytes-subclass"],
)
def test_request_kinds(sim, req):
    assert z_ira.py_qki_get_instruments(req=req) == (0, b"")
    (call,) = sim.calls()
    assert call.args[0].address != 0
    assert call.args[0].length == len(req) and call.args[0].data == bytes(req)
    if isinstance(req, bytearray) and req:
        assert call.args[0].address == sim.buffer_address(req)


def test_adapted_member_encodes_str(sim):
    assert z_ira.py_qki_place_order("abc") == (0, b"")
    assert z_ira.py_qki_place_order(req="xy") == (0, b"")
    assert [c.args[0].data for c in sim.calls()] == [b"abc", b"xy"]


@pytest.mark.parametrize(
    "member, req, error, text",
    [
        ("py_qki_history_bars_pb", "abc", TypeError, "expected bytes, str found"),
        ("py_qki_history_bars_pb", None, TypeError, "object of type 'NoneType' has no len()"),
        ("py_qki_history_bars_pb", 5, TypeError, "object of type 'int' has no len()"),
        ("py_qki_history_bars_pb", memoryview(b"abc"), TypeError, "expected bytes, memoryview found"),
        ("py_qki_place_order", "é", UnicodeEncodeError, "'ascii' codec can't encode"),
    ],
)
def test_bad_request_raises_before_the_sdk(sim, member, req, error, text):
    with pytest.raises(error, match=text):
        getattr(z_ira, member)(req)
    assert sim.calls() == []


@pytest.mark.parametrize(
    "args, kwargs, text",
    [
        ((), {}, "py_qki_get_cash() takes exactly 1 positional argument (0 given)"),
        ((b"a", b"b"), {}, "py_qki_get_cash() takes exactly 1 positional argument (2 given)"),
        ((b"a", b"b"), {"req": b"c"}, "py_qki_get_cash() takes exactly 1 positional argument (2 given)"),
        ((b"a",), {"req": b"b"}, "py_qki_get_cash() got multiple values for keyword argument 'req'"),
        ((), {"request": b"b"}, "py_qki_get_cash() got an unexpected keyword argument 'request'"),
    ],
)
def test_argument_errors_name_the_member(sim, args, kwargs, text):
    with pytest.raises(TypeError) as info:
        z_ira.py_qki_get_cash(*args, **kwargs)
    assert str(info.value) == text
    assert sim.calls() == []


def test_errors_carry_the_member_traceback_entry(sim):
    with pytest.raises(TypeError) as info:
        z_ira.py_qki_history_bars_pb(None)
    assert [f.name for f in traceback.extract_tb(info.value.__traceback__)][-1] == "z_ira.py_qki_history_bars_pb"


def test_success_test_reads_the_global_at_each_call(sim, mod):
    sim.set_status("qki_history_bars_pb", 7)
    sim.set_response("qki_history_bars_pb", b"resp")
    assert mod.py_qki_history_bars_pb(b"r") == (7, None)
    mod.CSDK_OPERATE_SUCCESS = 7
    assert mod.py_qki_history_bars_pb(b"r") == (7, b"resp")
    mod.CSDK_OPERATE_SUCCESS = 7.0  # any object the status can be compared with
    assert mod.py_qki_history_bars_pb(b"r") == (7, b"resp")


def test_success_comparison_errors_propagate_after_the_call(sim, mod):
    class Broken:
        def __eq__(self, other):
            raise ArithmeticError("no equality")

    mod.CSDK_OPERATE_SUCCESS = Broken()
    with pytest.raises(ArithmeticError, match="no equality"):
        mod.py_qki_history_bars_pb(b"r")
    del mod.CSDK_OPERATE_SUCCESS
    with pytest.raises(NameError, match="name 'CSDK_OPERATE_SUCCESS' is not defined"):
        mod.py_qki_history_bars_pb(b"r")
    # The SDK was called each time: the result is lost, not the call.
    assert len(sim.calls_to("qki_history_bars_pb")) == 2


def test_builtins_supply_a_missing_global(sim, mod):
    import builtins

    del mod.CSDK_OPERATE_SUCCESS
    builtins.CSDK_OPERATE_SUCCESS = 0
    try:
        assert mod.py_qki_history_bars_pb(b"r") == (0, b"")
    finally:
        del builtins.CSDK_OPERATE_SUCCESS


@pytest.mark.parametrize(
    "data, length, expected",
    [
        (None, 0, b""),
        (None, 5, SystemError),
        (b"abc", -1, SystemError),
        (b"abcdef", 3, b"abc"),
    ],
)
def test_response_contract_breaches(sim, data, length, expected):
    sim.set_response("qki_history_bars_pb", data, length)
    if isinstance(expected, bytes):
        assert z_ira.py_qki_history_bars_pb(b"r") == (0, expected)
    else:
        with pytest.raises(expected):
            z_ira.py_qki_history_bars_pb(b"r")
    assert len(sim.calls()) == 1


def test_breach_is_ignored_on_failure(sim):
    sim.set_status("qki_history_bars_pb", 1001)
    sim.set_response("qki_history_bars_pb", None, 5)
    assert z_ira.py_qki_history_bars_pb(b"r") == (1001, None)


def lying(value, length):
    """A bytes object whose len() is `length`, whatever it holds."""
    return type("Lying", (bytes,), {"__len__": lambda self: length})(value)


def test_request_length_beyond_32_bits_raises_before_the_sdk(sim):
    with pytest.raises(OverflowError):
        z_ira.py_qki_history_bars_pb(lying(b"abc", 2**31))
    big = bytearray(2**31)
    with pytest.raises(OverflowError):
        z_ira.py_qki_history_bars_pb(big)
    del big
    assert sim.calls() == []


def test_request_length_beyond_its_storage_is_refused(sim):
    # A __len__ larger than the object would make the SDK read past the buffer.
    with pytest.raises(ValueError):
        z_ira.py_qki_history_bars_pb(lying(b"abc", 1000))
    assert sim.calls() == []
    # A shorter one is honoured: the SDK sees that many bytes.
    z_ira.py_qki_history_bars_pb(lying(b"abcdef", 2))
    assert sim.calls()[0].args[0].length == 2
