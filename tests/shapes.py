"""The calling shape of every binding outside the request/response family, as data.

Each row says how a module function binds its arguments, how each argument is converted, in which
order they reach the SDK and what comes back. The fuzzed calls predict every outcome from these rows,
and the reference-leak runner derives its valid and failing calls from them.
"""

from typing import NamedTuple

# Native kinds of parameters.
TEXT = "text"  # NUL-terminated byte string
REQUEST = "request"  # bytes or bytearray with its 32-bit length
I32 = "i32"  # 32-bit signed integer
F64 = "f64"  # double
FLAG = "flag"  # truth value
MODE = "mode"  # 32-bit integer that reaches the SDK as a flag: value != 0
ANY = "any"  # stored as it is

# Result shapes.
PAIR = "pair"  # (status, bytes) on success, else (status, None)
STATUS = "status"  # the SDK's int, as scripted
INT = "int"  # the SDK's own int, computed by the simulated SDK
NONE = "none"  # None whatever the SDK returned
TEXT_RESULT = "text"  # bytes copy of the SDK's string
TEXT_IF_OK = "text_if_ok"  # bytes on success, else None
FLOAT = "float"  # the SDK's double


class Shape(NamedTuple):
    name: str  # module attribute
    sdk: str  # SDK function called
    params: tuple = ()  # (name, kind) in Python order
    result: str = NONE
    adapted: bool = False
    sdk_order: tuple = ()  # positions of params in SDK order (and conversion order); () for Python order
    trailing: tuple = ()  # constant SDK arguments after the converted ones, as the log shows them
    func_name: str = ""  # name in argument errors, when it is not `name`

    @property
    def error_name(self):
        return self.func_name or self.name

    @property
    def order(self):
        return self.sdk_order or tuple(range(len(self.params)))


def _p(kind, *names):
    return tuple((n, kind) for n in names)


BACKTEST_CONFIG = (
    _p(TEXT, "start_time", "end_time")
    + _p(
        F64,
        "initial_cash",
        "transaction_ratio",
        "commission_ratio",
        "commission_unit",
        "slippage_ratio",
        "option_float_margin_ratio1",
        "option_float_margin_ratio2",
    )
    + _p(I32, "adjust", "match_mode", "check_cache")
)
SMART_REORDER = (
    _p(TEXT, "symbol")
    + _p(F64, "price")
    + _p(
        I32, "volume", "side", "order_type", "position_effect", "repeat_n", "max_price_offset", "time_out", "time_wait"
    )
    + _p(TEXT, "account")
)
BUS_SECURE = _p(I32, "in_mode") + _p(TEXT, "tlsca", "tlscert", "tlskey") + _p(FLAG, "skip_verify")
BUS_INFO = _p(TEXT, "server_addr", "user_name", "password")

SETTINGS = [
    Shape("py_qki_set_token", "qki_set_token", _p(TEXT, "token"), STATUS, True),
    Shape("py_qki_set_apitoken", "qki_set_apitoken", _p(TEXT, "token"), NONE, True),
    Shape("py_qki_get_encrypted_token", "qki_get_encrypted_token", (), TEXT_RESULT, True),
    Shape("py_qki_get_orgcode", "qki_get_orgcode", (), TEXT_RESULT, True),
    Shape("py_qki_set_serv_addr", "qki_set_serv_addr", _p(TEXT, "addr"), NONE, True),
    Shape("py_qki_set_serv_addr_v5", "qki_set_serv_addr_v5", _p(TEXT, "addr", "orgcode", "site_id")),
    Shape("py_qki_set_strategy_id", "qki_set_strategy_id", _p(TEXT, "strategy_id"), NONE, True),
    Shape("py_qki_set_account_id", "qki_set_account_id", _p(TEXT, "account_ids")),
    Shape("py_qki_set_mfp", "qki_set_mfp", _p(TEXT, "mfp"), NONE, True),
    Shape(
        "py_qki_set_ctp_md_info",
        "qki_set_ctp_md_info",
        _p(TEXT, "front_addresses", "user_name", "password"),
        NONE,
        True,
    ),
    Shape(
        "py_qki_set_version", "qki_set_version", _p(TEXT, "sdk_version", "sdk_lang"), NONE, True, trailing=(None, None)
    ),
    Shape("py_qki_set_mode_consistency", "qki_set_mode_consistency", _p(MODE, "mode"), NONE, True),
    Shape("py_qki_set_simtrade_only", "qki_set_simtrade_only"),
    Shape("py_qki_use_dsproxy", "qki_use_dsproxy", (), STATUS),
    Shape("py_qki_set_max_wait_time", "qki_set_max_wait_time", _p(I32, "max_wait_time")),
    Shape("py_qki_set_backtest_threadnum", "qki_set_backtest_threadnum", _p(I32, "n")),
    Shape("py_qki_set_backtest_intraday", "qki_set_backtest_intraday", _p(I32, "req"), NONE, True),
    Shape("py_qki_set_backtest_config", "qki_set_backtest_config", BACKTEST_CONFIG, STATUS, True),
    Shape("py_qki_smart_reorder", "qki_smart_reorder", SMART_REORDER, STATUS, True),
    Shape("py_qki_smart_reorder_cancel", "qki_smart_reorder_cancel", _p(I32, "reorder_id"), STATUS, True),
]

EVENTS = [
    Shape("py_qki_set_data_callback", "qki_set_event_callback_pb", _p(ANY, "pythonf")),
    Shape("py_qki_get_stop_error_code", "qki_get_stop_error_code", (), STATUS),
    Shape("py_qki_stop", "qki_stop", (), STATUS),
    Shape("py_qki_set_timer", "qki_set_timer", _p(I32, "interval")),
    Shape("py_qki_schedule", "qki_schedule", _p(TEXT, "date_rule", "time_rule"), INT, True),
    Shape("py_qki_user_timer", "qki_user_timer", _p(I32, "period", "start_delay"), INT, True),
    Shape("py_qki_user_timer_stop", "qki_user_timer_stop", _p(I32, "timer_id"), NONE, True),
    Shape(
        "py_qki_subscribe",
        "qki_subscribe",
        _p(TEXT, "symbols", "frequency") + _p(FLAG, "unsubscribe_previous"),
        INT,
        True,
    ),
    Shape("py_qki_unsubscribe", "qki_unsubscribe", _p(TEXT, "symbols", "frequency"), INT, True),
    Shape("py_qki_strerror", "qki_strerror", _p(I32, "errorno"), TEXT_RESULT),
    Shape("py_qki_get_ext_errormsg", "qki_get_ext_errormsg", (), TEXT_RESULT),
]

SHAPED = [
    Shape("py_qki_del_instrument_pool_by_name_pb", "qki_del_instrument_pool_by_name_pb", _p(REQUEST, "req"), STATUS),
    Shape("py_qki_set_instrument_pool_symbols_pb", "qki_set_instrument_pool_symbols_pb", _p(REQUEST, "req"), STATUS),
    Shape("py_qki_pause_algo_orders", "qki_pause_algo_orders_pb", _p(REQUEST, "req"), STATUS, True),
    Shape("py_qki_cancel_algo_orders", "qki_cancel_algo_orders_pb", _p(REQUEST, "req"), STATUS, True),
    Shape("py_qki_cancel_order", "qki_cancel_orders_pb", _p(REQUEST, "req"), STATUS, True),
    Shape("py_qki_cancel_all_orders", "qki_cancel_all_orders_pb", _p(REQUEST, "req"), STATUS, True),
    Shape("py_qki_set_parameters", "qki_set_parameters_pb", _p(REQUEST, "req"), STATUS),
    Shape("py_qki_add_parameters", "qki_add_parameters_pb", _p(REQUEST, "req"), STATUS),
    Shape("py_qki_log", "qki_log_pb", _p(REQUEST, "req"), STATUS),
    Shape("py_qki_get_child_orders", "qki_get_child_orders_pb", _p(TEXT, "account_id", "algo_id"), PAIR, True),
    Shape(
        "py_qki_algo_order_batch",
        "qki_algo_order_batch_pb",
        _p(REQUEST, "req") + _p(TEXT, "algo_name", "algo_params"),
        PAIR,
        True,
    ),
    Shape(
        "py_qki_current",
        "qki_current_pb",
        _p(TEXT, "symbols", "fields") + _p(FLAG, "include_call_auction"),
        PAIR,
        True,
        sdk_order=(0, 2, 1),
    ),
    Shape("py_qki_get_accounts", "qki_get_account_info_pb", (), PAIR),
    Shape("py_qki_get_serv_addr", "qki_get_serv_addr", _p(TEXT, "serv_id"), TEXT_IF_OK, True),
]

BUS = [
    Shape("py_qki_set_bus_info", "qki_set_bus_info", BUS_INFO, NONE, True),
    Shape("py_qki_set_bus_secure", "qki_set_bus_secure", BUS_SECURE, NONE, True),
    Shape("py_qki_add_bus_topic", "qki_add_bus_topic", _p(TEXT, "topic"), NONE, True),
    Shape("py_qki_send_msg_to_bus", "qki_send_msg_to_bus", _p(TEXT, "topic", "msg"), STATUS, True),
]


def _raw(sdk, params=(), result=NONE):
    return Shape(sdk, sdk, params, result, func_name="wrap")


RAW = [
    _raw("qki_add_bus_topic", _p(TEXT, "topic")),
    _raw("qki_get_c_version", result=TEXT_RESULT),
    _raw("qki_get_encrypted_token", result=TEXT_RESULT),
    _raw("qki_get_ext_errormsg", result=TEXT_RESULT),
    _raw("qki_get_orgcode", result=TEXT_RESULT),
    _raw("qki_init", result=STATUS),
    _raw("qki_now", result=INT),
    _raw("qki_now_plus", result=FLOAT),
    _raw("qki_send_msg_to_bus", _p(TEXT, "topic", "msg"), STATUS),
    _raw("qki_set_bus_info", BUS_INFO),
    _raw("qki_set_bus_secure", BUS_SECURE),
    _raw("qki_set_mode", _p(I32, "mode")),
    _raw("qki_strerror", _p(I32, "errorno"), TEXT_RESULT),
]
# qki_poll is left to the run-loop tests: it delivers events.

# A few request/response members, adapted and not, with regular and irregular SDK names.
MEMBERS = [
    Shape("py_qki_place_order", "qki_place_order_pb", _p(REQUEST, "req"), PAIR, True),
    Shape("py_qki_get_credit_cash_pb", "qki_get_credit_cash_pb", _p(REQUEST, "req"), PAIR, True),
    Shape("py_qki_history_bars_pb", "qki_history_bars_pb", _p(REQUEST, "req"), PAIR),
    Shape("py_qki_get_parameters", "qki_get_parameters_pb", _p(REQUEST, "req"), PAIR),
    Shape("py_qki_fnd_get_etf_constituents", "qki_fnd_get_etf_components", _p(REQUEST, "req"), PAIR),
    Shape("py_get_trading_dates_by_year", "qki_get_trading_dates_by_year", _p(REQUEST, "req"), PAIR),
]

BINDINGS = SETTINGS + EVENTS + SHAPED + BUS + RAW + MEMBERS

# A value that each kind accepts.
SAMPLE = {TEXT: b"key", REQUEST: b"req", I32: 7, MODE: 1, F64: 1.5, FLAG: True, ANY: None}

# Module functions outside the request/response family, py_qki_run included (it takes no request).
NOT_MEMBERS = {s.name for s in SETTINGS + EVENTS + SHAPED + BUS} | {"py_qki_run"}


def sample_args(shape):
    return tuple(SAMPLE[kind] for _, kind in shape.params)


def member_names(module):
    """The request/response members: every other module function named py_..."""
    return sorted(n for n in vars(module) if n.startswith("py_") and n not in NOT_MEMBERS)
