"""Status-only requests and the individually shaped message bindings."""

import traceback

import pytest
from child import run_python
from zovor_sim import Request

import z_ira

# binding, SDK function
STATUS_ONLY = [
    ("py_qki_del_instrument_pool_by_name_pb", "qki_del_instrument_pool_by_name_pb"),
    ("py_qki_set_instrument_pool_symbols_pb", "qki_set_instrument_pool_symbols_pb"),
    ("py_qki_pause_algo_orders", "qki_pause_algo_orders_pb"),
    ("py_qki_cancel_algo_orders", "qki_cancel_algo_orders_pb"),
    ("py_qki_cancel_order", "qki_cancel_orders_pb"),
    ("py_qki_cancel_all_orders", "qki_cancel_all_orders_pb"),
    ("py_qki_set_parameters", "qki_set_parameters_pb"),
    ("py_qki_add_parameters", "qki_add_parameters_pb"),
    ("py_qki_log", "qki_log_pb"),
]
ADAPTED = {
    "py_qki_pause_algo_orders",
    "py_qki_cancel_algo_orders",
    "py_qki_cancel_order",
    "py_qki_cancel_all_orders",
    "py_qki_get_child_orders",
    "py_qki_algo_order_batch",
    "py_qki_current",
    "py_qki_get_serv_addr",
}

REQ = b"\x08\x01\x00serialized\x00"


def request(sim, req):
    return Request(sim.buffer_address(req), len(req), bytes(req))


# binding, its parameters with a sample value each (in Python order), the SDK function, and what the SDK
# receives (a function of the sim, as requests are known by their address).
PAIRS = [
    (
        "py_qki_get_child_orders",
        {"account_id": b"acct", "algo_id": b"algo-7"},
        "qki_get_child_orders_pb",
        lambda sim: (b"acct", b"algo-7"),
    ),
    (
        "py_qki_algo_order_batch",
        {"req": REQ, "algo_name": b"TWAP", "algo_params": b"{}"},
        "qki_algo_order_batch_pb",
        lambda sim: (request(sim, REQ), b"TWAP", b"{}"),
    ),
    (
        "py_qki_current",
        {"symbols": b"SHSE.600000", "fields": b"price", "include_call_auction": True},
        "qki_current_pb",
        lambda sim: (b"SHSE.600000", True, b"price"),
    ),
    ("py_qki_get_accounts", {}, "qki_get_account_info_pb", lambda sim: ()),
]


def entries(exc_info):
    return [frame.name for frame in traceback.extract_tb(exc_info.value.__traceback__)]


def count_error(binding, n, given):
    return f"{binding}() takes exactly {n} positional argument{'' if n == 1 else 's'} ({given} given)"


# --- status-only requests ---


@pytest.mark.parametrize("binding, fn", STATUS_ONLY)
@pytest.mark.parametrize("status", [0, 1004, -5])
def test_status_only_lends_the_request_and_returns_the_bare_status(sim, binding, fn, status):
    sim.set_status(fn, status)
    result = getattr(z_ira, binding)(REQ)
    assert result == status and type(result) is int
    assert sim.calls() == [(fn, (request(sim, REQ),))]
    assert (getattr(z_ira, binding).__name__ == "wrapper") == (binding in ADAPTED)


@pytest.mark.parametrize(
    "req",
    [b"", bytearray(), bytearray(b"ab\x00c"), type("B", (bytes,), {})(b"sub")],
    ids=["empty-bytes", "empty-bytearray", "bytearray", "bytes-subclass"],
)
@pytest.mark.parametrize("binding, fn", [("py_qki_cancel_order", "qki_cancel_orders_pb"), ("py_qki_log", "qki_log_pb")])
def test_status_only_request_kinds(sim, binding, fn, req):
    assert getattr(z_ira, binding)(req=req) == 0
    ((name, (seen,)),) = sim.calls()
    assert name == fn and seen.address != 0
    assert seen.length == len(req) and seen.data == bytes(req)
    if isinstance(req, bytearray) and req:
        assert seen.address == sim.buffer_address(req)


def test_status_only_does_not_consult_the_success_value(mod, sim):
    del mod.CSDK_OPERATE_SUCCESS
    sim.set_status("qki_set_parameters_pb", 9)
    assert mod.py_qki_set_parameters(b"p") == 9


@pytest.mark.parametrize("binding, fn", STATUS_ONLY)
def test_status_only_str_requests(sim, binding, fn):
    if binding in ADAPTED:
        assert getattr(z_ira, binding)("cancel 1") == 0
        ((name, (seen,)),) = sim.calls()
        assert name == fn and seen[1:] == (8, b"cancel 1")
        with pytest.raises(UnicodeEncodeError):
            getattr(z_ira, binding)("取消")
    else:
        with pytest.raises(TypeError, match="^expected bytes, str found$"):
            getattr(z_ira, binding)("cancel 1")
    assert len(sim.calls()) == (binding in ADAPTED)


@pytest.mark.parametrize(
    "req, text",
    [
        (None, "object of type 'NoneType' has no len()"),
        (7, "object of type 'int' has no len()"),
        (memoryview(b"abc"), "expected bytes, memoryview found"),
        (["a"], "expected bytes, list found"),
    ],
)
@pytest.mark.parametrize("binding", ["py_qki_cancel_order", "py_qki_add_parameters"])
def test_status_only_bad_requests_raise_before_the_sdk(sim, binding, req, text):
    with pytest.raises(TypeError) as info:
        getattr(z_ira, binding)(req)
    assert str(info.value) == text
    assert entries(info)[-1] == "z_ira." + binding
    assert sim.calls() == []


@pytest.mark.parametrize("binding, fn", STATUS_ONLY)
def test_status_only_argument_errors(sim, binding, fn):
    call = getattr(z_ira, binding)
    for args, kwargs, text in [
        ((), {}, count_error(binding, 1, 0)),
        ((b"a", b"b"), {}, count_error(binding, 1, 2)),
        ((b"a",), {"req": b"b"}, f"{binding}() got multiple values for keyword argument 'req'"),
        ((), {"request": b"b"}, f"{binding}() got an unexpected keyword argument 'request'"),
    ]:
        with pytest.raises(TypeError) as info:
            call(*args, **kwargs)
        assert str(info.value) == text
    assert sim.calls() == []


# --- keyed responses: the result pair ---


@pytest.mark.parametrize("binding, params, fn, sdk_args", PAIRS, ids=[p[0] for p in PAIRS])
def test_pair_binding_reaches_its_sdk_function(sim, binding, params, fn, sdk_args):
    sim.set_response(fn, b"resp\x00onse of " + fn.encode())
    assert getattr(z_ira, binding)(*params.values()) == (0, b"resp\x00onse of " + fn.encode())
    assert getattr(z_ira, binding)(**dict(reversed(params.items()))) == (0, b"resp\x00onse of " + fn.encode())
    assert sim.calls() == [(fn, sdk_args(sim))] * 2
    assert (getattr(z_ira, binding).__name__ == "wrapper") == (binding in ADAPTED)


@pytest.mark.parametrize("binding, params, fn, sdk_args", PAIRS, ids=[p[0] for p in PAIRS])
def test_pair_failure_gives_none_whatever_the_sdk_left(sim, binding, params, fn, sdk_args):
    sim.set_status(fn, 1004)
    sim.set_response(fn, b"ignored")
    assert getattr(z_ira, binding)(*params.values()) == (1004, None)
    # Not even a broken buffer is looked at.
    sim.set_response(fn, None, 50)
    assert getattr(z_ira, binding)(*params.values()) == (1004, None)


@pytest.mark.parametrize("binding, params, fn, sdk_args", PAIRS, ids=[p[0] for p in PAIRS])
@pytest.mark.parametrize("data, length, result", [(b"", None, b""), (None, 0, b"")], ids=["empty", "null-empty"])
def test_pair_empty_response(sim, binding, params, fn, sdk_args, data, length, result):
    sim.set_response(fn, data, length)
    assert getattr(z_ira, binding)(*params.values()) == (0, result)


@pytest.mark.parametrize("binding, params, fn, sdk_args", PAIRS, ids=[p[0] for p in PAIRS])
@pytest.mark.parametrize("data, length", [(None, 16), (b"abc", -1)], ids=["null-buffer", "negative-length"])
def test_pair_broken_response_contract_raises_system_error(sim, binding, params, fn, sdk_args, data, length):
    # Sound behaviour where the SDK breaks its promise after a success: an error, never a read through null.
    sim.set_response(fn, data, length)
    with pytest.raises(SystemError) as info:
        getattr(z_ira, binding)(*params.values())
    assert entries(info)[-1] == "z_ira." + binding
    assert len(sim.calls_to(fn)) == 1


@pytest.mark.parametrize("binding, params, fn, sdk_args", PAIRS, ids=[p[0] for p in PAIRS])
def test_pair_success_value_is_read_at_each_call(mod, sim, binding, params, fn, sdk_args):
    sim.set_status(fn, 77)
    sim.set_response(fn, b"r")
    call = getattr(mod, binding)
    assert call(*params.values()) == (77, None)
    mod.CSDK_OPERATE_SUCCESS = 77
    assert call(*params.values()) == (77, b"r")
    del mod.CSDK_OPERATE_SUCCESS
    with pytest.raises(NameError, match="^name 'CSDK_OPERATE_SUCCESS' is not defined$"):
        call(*params.values())
    # The SDK was called all the same: the error comes after it.
    assert len(sim.calls_to(fn)) == 3


def test_pair_comparison_errors_propagate_after_the_sdk_call(mod, sim):
    class Unequal:
        def __eq__(self, other):
            raise ArithmeticError("no equality")

        __hash__ = None

    mod.CSDK_OPERATE_SUCCESS = Unequal()
    with pytest.raises(ArithmeticError, match="no equality"):
        mod.py_qki_get_child_orders(b"a", b"b")
    assert len(sim.calls()) == 1


@pytest.mark.parametrize("binding, params, fn, sdk_args", PAIRS[:3], ids=[p[0] for p in PAIRS[:3]])
def test_pair_argument_errors(sim, binding, params, fn, sdk_args):
    call = getattr(z_ira, binding)
    values, names, n = list(params.values()), list(params), len(params)
    for args, kwargs, text in [
        ((), {}, count_error(binding, n, 0)),
        (values[:1], {}, count_error(binding, n, 1)),
        ((*values, b"x"), {}, count_error(binding, n, n + 1)),
        (values[:1], {names[0]: values[0]}, f"{binding}() got multiple values for keyword argument '{names[0]}'"),
        (values, {"extra": 1}, f"{binding}() got an unexpected keyword argument 'extra'"),
        ((), {names[-1]: values[-1]}, count_error(binding, n, 0)),
    ]:
        with pytest.raises(TypeError) as info:
            call(*args, **kwargs)
        assert str(info.value) == text
        assert entries(info)[-2:] == ["z_ira.adapt_to_python3.wrapper", "z_ira." + binding]
    assert sim.calls() == []


@pytest.mark.parametrize(
    "args, kwargs, text",
    [
        ((1,), {}, "py_qki_get_accounts() takes no arguments (1 given)"),
        ((), {"account": 1}, "py_qki_get_accounts() takes no keyword arguments"),
        ((1,), {"account": 1}, "py_qki_get_accounts() takes no keyword arguments"),
    ],
)
def test_get_accounts_refuses_arguments(sim, args, kwargs, text):
    with pytest.raises(TypeError) as info:
        z_ira.py_qki_get_accounts(*args, **kwargs)
    assert str(info.value) == text
    assert sim.calls() == []


def test_keyed_bindings_take_str_keys(sim):
    z_ira.py_qki_get_child_orders("acct", algo_id="algo")
    z_ira.py_qki_algo_order_batch("req", "TWAP", algo_params="{}")
    z_ira.py_qki_current("SHSE.600000", "price", include_call_auction=False)
    calls = sim.calls()
    assert calls[0] == ("qki_get_child_orders_pb", (b"acct", b"algo"))
    assert calls[1].args[0][1:] == (3, b"req") and calls[1].args[1:] == (b"TWAP", b"{}")
    assert calls[2] == ("qki_current_pb", (b"SHSE.600000", False, b"price"))
    with pytest.raises(UnicodeEncodeError):
        z_ira.py_qki_get_child_orders("acct", "算法")
    assert len(sim.calls()) == 3


@pytest.mark.parametrize("key, seen", [(b"ab\x00cd", b"ab"), (bytearray(b"ba"), b"ba"), (bytearray(), b"")])
def test_keys_are_nul_terminated_strings(sim, key, seen):
    z_ira.py_qki_get_child_orders(key, key)
    z_ira.py_qki_algo_order_batch(b"r", key, key)
    z_ira.py_qki_current(key, key, 0)
    z_ira.py_qki_get_serv_addr(key)
    assert [c.args[-1] for c in sim.calls()] == [seen, seen, seen, seen]


@pytest.mark.parametrize(
    "flag, seen",
    [
        (0, False),
        ([], False),
        ("", False),
        (None, False),
        (False, False),
        (1, True),
        ("x", True),
        ([0], True),
        (True, True),
    ],
)
def test_current_flag_is_a_truth_value(sim, flag, seen):
    z_ira.py_qki_current(b"s", b"f", flag)
    assert sim.calls() == [("qki_current_pb", (b"s", seen, b"f"))]


class Truthless:
    def __bool__(self):
        raise ArithmeticError("no truth")


@pytest.mark.parametrize(
    "args, error, text",
    [
        ((b"s", b"f", Truthless()), ArithmeticError, "no truth"),
        # Symbols, then the flag, then the fields: the first failure in that order decides.
        ((None, b"f", Truthless()), TypeError, "expected bytes, NoneType found"),
        ((b"s", None, Truthless()), ArithmeticError, "no truth"),
        ((b"s", None, 1), TypeError, "expected bytes, NoneType found"),
    ],
)
def test_current_conversion_order(sim, args, error, text):
    with pytest.raises(error, match=f"^{text}$"):
        z_ira.py_qki_current(*args)
    assert sim.calls() == []


@pytest.mark.parametrize(
    "args, text",
    [
        ((None, b"n", b"p"), "object of type 'NoneType' has no len()"),
        ((b"r", None, b"p"), "expected bytes, NoneType found"),
        ((b"r", b"n", 5), "expected bytes, int found"),
        ((memoryview(b"r"), 5, 5), "expected bytes, memoryview found"),
    ],
)
def test_algo_order_batch_conversion_failures(sim, args, text):
    with pytest.raises(TypeError) as info:
        z_ira.py_qki_algo_order_batch(*args)
    assert str(info.value) == text
    assert sim.calls() == []


def test_algo_order_batch_lends_a_bytearray_request(sim):
    req = bytearray(b"batch\x00request")
    z_ira.py_qki_algo_order_batch(req, b"VWAP", b"")
    assert sim.calls() == [("qki_algo_order_batch_pb", (request(sim, req), b"VWAP", b""))]


# --- py_qki_get_serv_addr: bytes or None ---


@pytest.mark.parametrize(
    "status, text, result",
    [
        (0, b"10.1.2.3:7001", b"10.1.2.3:7001"),
        (0, b"", b""),
        (0, None, None),  # success without a string: None rather than a read through null
        (1005, b"10.1.2.3:7001", None),
        (1005, None, None),
    ],
    ids=["address", "empty", "success-null", "failure", "failure-null"],
)
def test_get_serv_addr(sim, status, text, result):
    sim.set_status("qki_get_serv_addr", status)
    sim.set_text("qki_get_serv_addr", text)
    got = z_ira.py_qki_get_serv_addr(b"md")
    assert got == result and type(got) is type(result)
    assert sim.calls() == [("qki_get_serv_addr", (b"md",))]


def test_get_serv_addr_takes_str_and_keyword(sim):
    sim.set_text("qki_get_serv_addr", b"addr")
    assert z_ira.py_qki_get_serv_addr(serv_id="md") == b"addr"
    assert z_ira.py_qki_get_serv_addr("td") == b"addr"
    assert sim.calls() == [("qki_get_serv_addr", (b"md",)), ("qki_get_serv_addr", (b"td",))]


def test_get_serv_addr_reads_the_success_value_at_each_call(mod, sim):
    sim.set_status("qki_get_serv_addr", 3)
    sim.set_text("qki_get_serv_addr", b"addr")
    assert mod.py_qki_get_serv_addr(b"md") is None
    mod.CSDK_OPERATE_SUCCESS = 3
    assert mod.py_qki_get_serv_addr(b"md") == b"addr"
    del mod.CSDK_OPERATE_SUCCESS
    with pytest.raises(NameError, match="^name 'CSDK_OPERATE_SUCCESS' is not defined$") as info:
        mod.py_qki_get_serv_addr(b"md")
    assert entries(info)[-1] == "z_ira.py_qki_get_serv_addr"
    assert len(sim.calls()) == 3


def test_get_serv_addr_success_test_is_not_equal(mod, sim):
    class Status:
        """A success value that records how it was compared."""

        def __init__(self):
            self.ops = []

        def __eq__(self, other):
            self.ops.append("==")
            return True

        def __ne__(self, other):
            self.ops.append("!=")
            return False

        __hash__ = None

    mod.CSDK_OPERATE_SUCCESS = success = Status()
    sim.set_status("qki_get_serv_addr", 42)
    sim.set_text("qki_get_serv_addr", b"addr")
    assert mod.py_qki_get_serv_addr(b"md") == b"addr"
    assert success.ops == ["!="]


@pytest.mark.parametrize(
    "args, kwargs, text",
    [
        ((), {}, "py_qki_get_serv_addr() takes exactly 1 positional argument (0 given)"),
        ((b"a", b"b"), {}, "py_qki_get_serv_addr() takes exactly 1 positional argument (2 given)"),
        ((), {"serv": b"a"}, "py_qki_get_serv_addr() got an unexpected keyword argument 'serv'"),
        ((None,), {}, "expected bytes, NoneType found"),
    ],
)
def test_get_serv_addr_errors(sim, args, kwargs, text):
    with pytest.raises(TypeError) as info:
        z_ira.py_qki_get_serv_addr(*args, **kwargs)
    assert str(info.value) == text
    assert sim.calls() == []


# An int subclass as the success value: its reflected comparison runs first, drops the module's last
# reference to it and leaves the answer to int's own comparison, which must still read a live object.
SUCCESS_DROPPED_WHILE_COMPARED = """
import z_ira, zovor_sim

class Success(int):
    def __eq__(self, other):
        z_ira.CSDK_OPERATE_SUCCESS = 0
        return NotImplemented

    __ne__ = __eq__
    __hash__ = int.__hash__

zovor_sim.set_response("qki_get_child_orders_pb", b"resp")
zovor_sim.set_text("qki_get_serv_addr", b"addr")
z_ira.CSDK_OPERATE_SUCCESS = Success(0)
print(repr(CALL))
"""


@pytest.mark.parametrize(
    "call, result",
    [("z_ira.py_qki_get_child_orders(b'a', b'b')", (0, b"resp")), ("z_ira.py_qki_get_serv_addr(b'md')", b"addr")],
)
def test_success_value_outlives_the_status_test(call, result):
    # The debug allocator makes a use of the freed success value fail loudly instead of by chance.
    done = run_python(SUCCESS_DROPPED_WHILE_COMPARED.replace("CALL", call), env={"PYTHONMALLOC": "debug"})
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == repr(result)
