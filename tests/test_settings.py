"""Connection, identity, configuration and reorder settings: plain values in, None, an int or text out."""

import traceback

import pytest

import z_ira

NONE, STATUS, TEXT = "None", "the SDK's int", "a copy of the SDK's text"

BACKTEST_CONFIG = {
    "start_time": b"2024-01-02 09:30:00",
    "end_time": b"2024-06-28 15:00:00",
    "initial_cash": 1e6,
    "transaction_ratio": 0.5,
    "commission_ratio": 0.0003,
    "commission_unit": 5.0,
    "slippage_ratio": 0.001,
    "option_float_margin_ratio1": 0.2,
    "option_float_margin_ratio2": 0.4,
    "adjust": 1,
    "match_mode": 2,
    "check_cache": -1,
}
SMART_REORDER = {
    "symbol": b"SHSE.600000",
    "price": 10.25,
    "volume": 300,
    "side": 1,
    "order_type": 2,
    "position_effect": 3,
    "repeat_n": 4,
    "max_price_offset": 5,
    "time_out": 60,
    "time_wait": 7,
    "account": b"acct-1",
}

# binding, its parameters with a sample value each (in Python order), the SDK function, what the SDK
# receives, and what the binding returns.
ROWS = [
    ("py_qki_set_token", {"token": b"tok"}, "qki_set_token", (b"tok",), STATUS),
    ("py_qki_set_apitoken", {"token": b"api"}, "qki_set_apitoken", (b"api",), NONE),
    ("py_qki_get_encrypted_token", {}, "qki_get_encrypted_token", (), TEXT),
    ("py_qki_get_orgcode", {}, "qki_get_orgcode", (), TEXT),
    ("py_qki_set_serv_addr", {"addr": b"10.0.0.1:7001"}, "qki_set_serv_addr", (b"10.0.0.1:7001",), NONE),
    (
        "py_qki_set_serv_addr_v5",
        {"addr": b"a", "orgcode": b"o", "site_id": b"s"},
        "qki_set_serv_addr_v5",
        (b"a", b"o", b"s"),
        NONE,
    ),
    ("py_qki_set_strategy_id", {"strategy_id": b"strat"}, "qki_set_strategy_id", (b"strat",), NONE),
    ("py_qki_set_account_id", {"account_ids": b"a1,a2"}, "qki_set_account_id", (b"a1,a2",), NONE),
    ("py_qki_set_mfp", {"mfp": b"mfp"}, "qki_set_mfp", (b"mfp",), NONE),
    (
        "py_qki_set_ctp_md_info",
        {"front_addresses": b"tcp://f", "user_name": b"u", "password": b"p"},
        "qki_set_ctp_md_info",
        (b"tcp://f", b"u", b"p"),
        NONE,
    ),
    (
        "py_qki_set_version",
        {"sdk_version": b"3.0", "sdk_lang": b"python"},
        "qki_set_version",
        (b"3.0", b"python", None, None),
        NONE,
    ),
    ("py_qki_set_mode_consistency", {"mode": 7}, "qki_set_mode_consistency", (True,), NONE),
    ("py_qki_set_simtrade_only", {}, "qki_set_simtrade_only", (), NONE),
    ("py_qki_use_dsproxy", {}, "qki_use_dsproxy", (), STATUS),
    ("py_qki_set_max_wait_time", {"max_wait_time": 30}, "qki_set_max_wait_time", (30,), NONE),
    ("py_qki_set_backtest_threadnum", {"n": 4}, "qki_set_backtest_threadnum", (4,), NONE),
    ("py_qki_set_backtest_intraday", {"req": 1}, "qki_set_backtest_intraday", (1,), NONE),
    ("py_qki_set_backtest_config", BACKTEST_CONFIG, "qki_set_backtest_config", tuple(BACKTEST_CONFIG.values()), STATUS),
    ("py_qki_smart_reorder", SMART_REORDER, "qki_smart_reorder", tuple(SMART_REORDER.values()), STATUS),
    ("py_qki_smart_reorder_cancel", {"reorder_id": 12}, "qki_smart_reorder_cancel", (12,), STATUS),
]
ADAPTED = {
    "py_qki_set_token",
    "py_qki_set_apitoken",
    "py_qki_get_encrypted_token",
    "py_qki_get_orgcode",
    "py_qki_set_serv_addr",
    "py_qki_set_strategy_id",
    "py_qki_set_mfp",
    "py_qki_set_ctp_md_info",
    "py_qki_set_version",
    "py_qki_set_mode_consistency",
    "py_qki_set_backtest_intraday",
    "py_qki_set_backtest_config",
    "py_qki_smart_reorder",
    "py_qki_smart_reorder_cancel",
}
WITH_PARAMS = [r for r in ROWS if r[1]]
WITH_TEXT = [r for r in ROWS if any(isinstance(v, bytes) for v in r[1].values())]


def ids(rows):
    return [r[0] for r in rows]


def entries(exc_info):
    return [frame.name for frame in traceback.extract_tb(exc_info.value.__traceback__)]


def check_result(sim, fn, kind, call):
    """Scripts the SDK's answer, makes the call and checks the result against the script."""
    sim.set_status(fn, 4321)
    sim.set_text(fn, b"text of " + fn.encode())
    result = call()
    if kind == STATUS:
        assert result == 4321 and type(result) is int
    elif kind == TEXT:
        assert result == b"text of " + fn.encode() and type(result) is bytes
    else:
        assert result is None


@pytest.mark.parametrize("binding, params, fn, sdk_args, kind", ROWS, ids=ids(ROWS))
def test_binding_reaches_its_sdk_function(sim, binding, params, fn, sdk_args, kind):
    check_result(sim, fn, kind, lambda: getattr(z_ira, binding)(*params.values()))
    assert sim.calls() == [(fn, sdk_args)]
    assert (getattr(z_ira, binding).__name__ == "wrapper") == (binding in ADAPTED)


@pytest.mark.parametrize("binding, params, fn, sdk_args, kind", WITH_PARAMS, ids=ids(WITH_PARAMS))
def test_keywords_in_any_order_reach_the_sdk_in_its_order(sim, binding, params, fn, sdk_args, kind):
    reversed_keywords = dict(reversed(params.items()))
    check_result(sim, fn, kind, lambda: getattr(z_ira, binding)(**reversed_keywords))
    first, *rest = params
    getattr(z_ira, binding)(params[first], **{k: params[k] for k in reversed(rest)})
    assert sim.calls() == [(fn, sdk_args)] * 2


@pytest.mark.parametrize("binding, params, fn, sdk_args, kind", WITH_TEXT, ids=ids(WITH_TEXT))
def test_str_is_accepted_only_by_adapted_bindings(sim, binding, params, fn, sdk_args, kind):
    as_str = {k: v.decode() if isinstance(v, bytes) else v for k, v in params.items()}
    if binding in ADAPTED:
        getattr(z_ira, binding)(*as_str.values())
        getattr(z_ira, binding)(**as_str)
        assert sim.calls() == [(fn, sdk_args)] * 2
    else:
        with pytest.raises(TypeError, match="^expected bytes, str found$"):
            getattr(z_ira, binding)(*as_str.values())
        assert sim.calls() == []


@pytest.mark.parametrize("binding, params, fn, sdk_args, kind", WITH_TEXT, ids=ids(WITH_TEXT))
def test_non_ascii_str_raises_before_the_sdk(sim, binding, params, fn, sdk_args, kind):
    values = ["é" if isinstance(v, bytes) else v for v in params.values()]
    with pytest.raises(UnicodeEncodeError if binding in ADAPTED else TypeError):
        getattr(z_ira, binding)(*values)
    assert sim.calls() == []


def count_error(binding, n, given):
    return f"{binding}() takes exactly {n} positional argument{'' if n == 1 else 's'} ({given} given)"


@pytest.mark.parametrize("binding, params, fn, sdk_args, kind", WITH_PARAMS, ids=ids(WITH_PARAMS))
def test_argument_errors(sim, binding, params, fn, sdk_args, kind):
    call = getattr(z_ira, binding)
    values, names, n = list(params.values()), list(params), len(params)
    cases = [
        ((), {}, count_error(binding, n, 0)),
        ((*values, b"extra"), {}, count_error(binding, n, n + 1)),
        ((*values, b"extra"), {"unknown": 1}, count_error(binding, n, n + 1)),
        (values[:1], {names[0]: values[0]}, f"{binding}() got multiple values for keyword argument '{names[0]}'"),
        (values, {"unknown": 1}, f"{binding}() got an unexpected keyword argument 'unknown'"),
        # The first parameter without a value is reported as the count given.
        ((), dict(list(params.items())[1:]), count_error(binding, n, 0)),
        (values[:-1], {}, count_error(binding, n, n - 1)),
    ]
    for args, kwargs, text in cases:
        with pytest.raises(TypeError) as info:
            call(*args, **kwargs)
        assert str(info.value) == text
        assert entries(info)[-1] == "z_ira." + binding
    assert sim.calls() == []


@pytest.mark.parametrize("binding", [r[0] for r in ROWS if not r[1]])
def test_bindings_without_parameters_refuse_arguments(sim, binding):
    call = getattr(z_ira, binding)
    for args, kwargs, text in [
        ((1,), {}, "takes no arguments (1 given)"),
        ((b"a", 2), {}, "takes no arguments (2 given)"),
        ((), {"x": 1}, "takes no keyword arguments"),
        ((1,), {"x": 1}, "takes no keyword arguments"),
    ]:
        with pytest.raises(TypeError) as info:
            call(*args, **kwargs)
        assert str(info.value) == f"{binding}() {text}"
    assert sim.calls() == []


# None fails every conversion, each with its own message: a failing parameter followed only by failing
# ones shows that conversion runs in parameter order and stops at the first failure.
FAILURE_OF_NONE = {
    bytes: "expected bytes, NoneType found",
    int: "an integer is required",
    float: "must be real number, not NoneType",
}


@pytest.mark.parametrize("binding, params, position", [(r[0], r[1], i) for r in WITH_PARAMS for i in range(len(r[1]))])
def test_conversion_failure_raises_before_the_sdk(sim, binding, params, position):
    values = list(params.values())
    kind = type(values[position])
    values[position:] = [None] * (len(values) - position)
    with pytest.raises(TypeError) as info:
        getattr(z_ira, binding)(*values)
    assert str(info.value) == FAILURE_OF_NONE[kind]
    assert entries(info)[-1] == "z_ira." + binding
    assert sim.calls() == []


@pytest.mark.parametrize(
    "mode, flag", [(5, True), (0, False), (-1, True), (True, True), (False, False), (0.5, False), (2**31 - 1, True)]
)
def test_mode_consistency_is_reduced_to_a_flag(sim, mode, flag):
    z_ira.py_qki_set_mode_consistency(mode)
    assert sim.calls() == [("qki_set_mode_consistency", (flag,))]


def test_smart_reorder_truncates_a_float_volume(sim):
    z_ira.py_qki_smart_reorder(**{**SMART_REORDER, "volume": 100.7, "side": -1.9})
    assert sim.calls()[0].args[2:4] == (100, -1)


@pytest.mark.parametrize(
    "value, seen",
    [
        (b"ab\x00cd", b"ab"),
        (b"", b""),
        (bytearray(b"ba"), b"ba"),
        (bytearray(), b""),
        ("ab\x00cd", b"ab"),
        (type("Sub", (bytes,), {})(b"sub"), b"sub"),
        (type("SubArray", (bytearray,), {})(b"sa"), b"sa"),
    ],
)
def test_byte_string_arguments(sim, value, seen):
    z_ira.py_qki_set_token(value)
    assert sim.calls() == [("qki_set_token", (seen,))]


@pytest.mark.parametrize("value", [memoryview(b"m"), 5, ["a"]])
def test_other_objects_are_not_byte_strings(sim, value):
    with pytest.raises(TypeError, match=f"^expected bytes, {type(value).__name__} found$"):
        z_ira.py_qki_set_token(value)
    assert sim.calls() == []


@pytest.mark.parametrize(
    "binding, fn",
    [("py_qki_get_orgcode", "qki_get_orgcode"), ("py_qki_get_encrypted_token", "qki_get_encrypted_token")],
)
@pytest.mark.parametrize(
    "text, result", [(b"", b""), (b"org-\xe4", b"org-\xe4"), (None, b"")], ids=["empty", "non-utf8", "null"]
)
def test_identity_texts_are_bytes_copies(sim, binding, fn, text, result):
    # A null string from the SDK gives b"" instead of a read through null.
    sim.set_text(fn, text)
    got = getattr(z_ira, binding)()
    assert got == result and type(got) is bytes
    assert sim.calls() == [(fn, ())]


def test_adapted_conversion_error_carries_both_traceback_entries(sim):
    with pytest.raises(TypeError) as info:
        z_ira.py_qki_smart_reorder_cancel("1")
    assert str(info.value) == "an integer is required"
    assert entries(info)[-2:] == ["z_ira.adapt_to_python3.wrapper", "z_ira.py_qki_smart_reorder_cancel"]
