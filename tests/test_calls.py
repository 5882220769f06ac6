"""How every function binds and converts its arguments, and how its errors leave it."""

import ctypes
import math
import traceback
import warnings

import pytest
import test_namespace
from shapes import F64, I32
from zovor_sim import Request

import z_ira

# A classic call (argument tuple and keyword dict) straight into the function, as C callers make it.
_call = ctypes.pythonapi.PyObject_Call
_call.restype = ctypes.py_object
_call.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.py_object]

# A vectorcall with keyword names as given, which the interpreter itself never checks for us.
_vectorcall = ctypes.pythonapi.PyObject_Vectorcall
_vectorcall.restype = ctypes.py_object
_vectorcall.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_size_t, ctypes.py_object]


def vectorcall(func, args, kwnames):
    array = (ctypes.py_object * len(args))(*args)
    return _vectorcall(func, ctypes.cast(array, ctypes.c_void_p), len(args) - len(kwnames), kwnames)


@pytest.mark.parametrize(
    "call, text",
    [
        (
            lambda: z_ira.py_qki_send_msg_to_bus(b"t"),
            "py_qki_send_msg_to_bus() takes exactly 2 positional arguments (1 given)",
        ),
        (
            lambda: z_ira.py_qki_send_msg_to_bus(msg=b"m"),
            "py_qki_send_msg_to_bus() takes exactly 2 positional arguments (0 given)",
        ),
        (
            lambda: z_ira.py_qki_send_msg_to_bus(topic=b"t"),
            "py_qki_send_msg_to_bus() takes exactly 2 positional arguments (1 given)",
        ),
        (
            lambda: z_ira.py_qki_send_msg_to_bus(b"t", b"m", b"x"),
            "py_qki_send_msg_to_bus() takes exactly 2 positional arguments (3 given)",
        ),
        (
            lambda: z_ira.py_qki_strerror(1, errorno=2),
            "py_qki_strerror() got multiple values for keyword argument 'errorno'",
        ),
        (lambda: z_ira.py_qki_strerror(errno=2), "py_qki_strerror() got an unexpected keyword argument 'errno'"),
        # The first offending keyword decides.
        (
            lambda: z_ira.py_qki_set_serv_addr_v5(b"a", orgcode=b"o", x=1, addr=b"a"),
            "py_qki_set_serv_addr_v5() got an unexpected keyword argument 'x'",
        ),
        (lambda: z_ira.py_qki_run(1), "py_qki_run() takes no arguments (1 given)"),
        (lambda: z_ira.py_qki_run(a=1), "py_qki_run() takes no keyword arguments"),
        (lambda: z_ira.py_qki_run(1, a=1), "py_qki_run() takes no keyword arguments"),
        (lambda: z_ira.c_status_fail(), "c_status_fail() takes at least 1 positional argument (0 given)"),
        (lambda: z_ira.c_status_fail(cfunname="f"), "c_status_fail() takes at least 1 positional argument (0 given)"),
        (lambda: z_ira.c_status_fail(1, "f", 3), "c_status_fail() takes at most 2 positional arguments (3 given)"),
        (lambda: vectorcall(z_ira.py_qki_strerror, (2,), (1,)), "py_qki_strerror() keywords must be strings"),
    ],
)
def test_binding_errors(sim, call, text):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == text
    assert sim.calls() == []


# Every function without parameters, by the name its messages use.
WITHOUT_PARAMETERS = [
    (name, name) for name in ["is_windows", "is_linux", *sorted(test_namespace.WITHOUT_PARAMETERS)]
] + [(name, "wrap") for name in test_namespace.RAW if getattr(z_ira, name).__doc__.startswith("wrap()")]


def method_flags(function):
    """The METH_* flags of a builtin function (or, for an adapted binding, of the function it wraps)."""
    method_def = ctypes.c_void_p.from_address(id(function) + 2 * ctypes.sizeof(ctypes.c_void_p)).value
    return ctypes.c_int.from_address(method_def + 2 * ctypes.sizeof(ctypes.c_void_p)).value


@pytest.mark.parametrize("name, shown", WITHOUT_PARAMETERS)
@pytest.mark.parametrize(
    "args, kwargs, text",
    [
        ((1,), {}, "{}() takes no arguments (1 given)"),
        ((1, 2), {}, "{}() takes no arguments (2 given)"),
        ((), {"x": 1}, "{}() takes no keyword arguments"),
        ((1,), {"x": 1}, "{}() takes no keyword arguments"),
    ],
)
def test_functions_without_parameters_refuse_arguments_before_they_run(sim, name, shown, args, kwargs, text):
    function = getattr(z_ira, name)
    for call in (lambda: function(*args, **kwargs), lambda: _call(function, args, kwargs)):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == text.format(shown)
        # Refused by the call itself, as the interpreter refuses: no entry of the function's own (the
        # adapter's wrapper, a function that raised, has its own).
        own = {"wrapper": "z_ira.adapt_to_python3.wrapper"}.get(function.__name__)
        assert [f.name for f in traceback.extract_tb(info.tb) if f.name.startswith("z_ira.")] == ([own] if own else [])
    assert sim.calls() == []
    if function.__name__ != "wrapper":
        assert method_flags(function) == 0x0004  # METH_NOARGS


def test_keywords_in_any_order_and_classic_calls(sim):
    z_ira.py_qki_set_serv_addr_v5(site_id=b"s", addr=b"a", orgcode=b"o")
    _call(z_ira.py_qki_set_serv_addr_v5, (b"a",), {"site_id": b"s", "orgcode": b"o"})
    _call(z_ira.py_qki_get_stop_error_code, (), {})
    assert sim.calls() == [("qki_set_serv_addr_v5", (b"a", b"o", b"s"))] * 2 + [("qki_get_stop_error_code", ())]


def test_str_subclass_keyword_matches_by_value(sim):
    class Name(str):
        pass

    _call(z_ira.py_qki_set_timer, (), {Name("interval"): 5})
    assert sim.calls() == [("qki_set_timer", (5,))]


class Int:
    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value

    def __repr__(self):
        return f"Int({self.value!r})"


class IntSubclass(int):
    def __repr__(self):
        return f"IntSubclass({int(self)})"


class Float:
    def __float__(self):
        return 2.5

    def __repr__(self):
        return "Float()"


class IndexOnly:
    def __index__(self):
        return 3

    def __repr__(self):
        return "IndexOnly()"


class Flag:
    def __init__(self, value):
        self.value = value

    def __bool__(self):
        if isinstance(self.value, Exception):
            raise self.value
        return self.value


TOO_LARGE = OverflowError, "Python int too large to convert to C long"
NOT_AN_INTEGER = TypeError, "an integer is required"

# One value converted to the SDK's int or double: what the SDK receives, or the error raised before the
# SDK is called.
CONVERSIONS = [
    (I32, 2**31 - 1, 2**31 - 1),
    (I32, -(2**31), -(2**31)),
    (I32, -1, -1),
    (I32, 0, 0),
    (I32, 2**30, 2**30),  # two 30-bit digits: past the one-digit fast path
    (I32, -(2**30) - 5, -(2**30) - 5),
    (I32, True, 1),
    (I32, False, 0),
    (I32, 3.9, 3),
    (I32, -2.9, -2),
    (I32, 2.0**31 - 1, 2**31 - 1),
    (I32, IntSubclass(8), 8),
    (I32, Int(7), 7),
    (I32, Int(9), 9),
    (I32, 2**31, TOO_LARGE),
    (I32, -(2**31) - 1, TOO_LARGE),
    (I32, 2**70, TOO_LARGE),
    (I32, 2**80, TOO_LARGE),
    (I32, 2.0**31, TOO_LARGE),
    (I32, Int(2**40), TOO_LARGE),
    (I32, "5", NOT_AN_INTEGER),
    (I32, b"5", NOT_AN_INTEGER),
    (I32, None, NOT_AN_INTEGER),
    (I32, IndexOnly(), NOT_AN_INTEGER),
    (I32, Int("x"), (TypeError, "__int__ returned non-int (type str)")),
    (I32, Int("7"), (TypeError, "__int__ returned non-int (type str)")),
    (I32, math.nan, (ValueError, "cannot convert float NaN to integer")),
    (I32, math.inf, (OverflowError, "cannot convert float infinity to integer")),
    (F64, 5, 5.0),
    (F64, 100000, 100000.0),
    (F64, -1, -1.0),
    (F64, -1.0, -1.0),
    (F64, True, 1.0),
    (F64, 2**53, 2.0**53),
    (F64, Float(), 2.5),
    (F64, IndexOnly(), 3.0),
    (F64, math.inf, math.inf),
    (F64, math.nan, math.nan),
    (F64, "0.1", (TypeError, "must be real number, not bytes")),  # the adapter has made it bytes
    (F64, b"0.1", (TypeError, "must be real number, not bytes")),
    (F64, "5", (TypeError, "must be real number, not bytes")),
    (F64, None, (TypeError, "must be real number, not NoneType")),
    (F64, 2**1024, (OverflowError, "int too large to convert to float")),
    (F64, 2**2000, (OverflowError, "int too large to convert to float")),
]

# How a value of each kind is passed, and where the SDK's log shows it: an int through a function of one
# parameter, a double as the fourth argument of one with many, after a double converted before it.
CONVERTED_BY = {
    I32: (lambda value: z_ira.py_qki_set_timer(value), "qki_set_timer", 0),
    F64: (
        lambda value: z_ira.py_qki_set_backtest_config(b"s", b"e", 1.0, value, 0, 0, 0, 0, 0, 0, 0, 0),
        "qki_set_backtest_config",
        3,
    ),
}


def same(a, b):
    """Equal values of one type, NaN being the same as NaN."""
    return type(a) is type(b) and (a == b or a != a and b != b)


def case_id(kind, value):
    big = type(value) is int and value > 2**64 and value.bit_count() == 1
    return f"{kind}-2**{value.bit_length() - 1}" if big else f"{kind}-{value!r}"


@pytest.mark.parametrize("kind, value, expected", CONVERSIONS, ids=[case_id(k, v) for k, v, _ in CONVERSIONS])
def test_number_conversion(sim, kind, value, expected):
    call, fn, position = CONVERTED_BY[kind]
    if isinstance(expected, tuple):
        error, text = expected
        with pytest.raises(error) as info:
            call(value)
        assert str(info.value) == text
        assert sim.calls() == []
    else:
        call(value)
        ((name, args),) = sim.calls()
        assert name == fn
        assert same(args[position], expected), f"the SDK received {args[position]!r}"


def test_int_subclass_from_int_is_deprecated(sim):
    with pytest.warns(DeprecationWarning) as record:
        z_ira.py_qki_set_timer(Int(IntSubclass(4)))
    assert str(record[0].message) == (
        "__int__ returned non-int (type IntSubclass).  The ability to return an instance of a strict subclass of "
        "int is deprecated, and may be removed in a future version of Python."
    )
    assert sim.calls() == [("qki_set_timer", (4,))]
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            z_ira.py_qki_set_timer(Int(IntSubclass(4)))
    assert len(sim.calls()) == 1


@pytest.mark.parametrize(
    "value, sent",
    [
        (True, True),
        (False, False),
        (None, False),
        ([], False),
        ([0], True),
        (0, False),
        (2, True),
        (Flag(True), True),
    ],
)
def test_flag_is_a_truth_value(sim, value, sent):
    z_ira.py_qki_subscribe(b"s", b"f", value)
    assert sim.calls() == [("qki_subscribe", (b"s", b"f", sent))]


def test_flag_truth_error_propagates(sim):
    with pytest.raises(ZeroDivisionError):
        z_ira.py_qki_subscribe(b"s", b"f", Flag(ZeroDivisionError()))
    assert sim.calls() == []


@pytest.mark.parametrize(
    "value, sent",
    [
        (b"abc", b"abc"),
        (bytearray(b"xy"), b"xy"),
        (bytearray(), b""),
        (b"a\x00b", b"a"),
        (b"", b""),
    ],
)
def test_text_arguments(sim, value, sent):
    z_ira.py_qki_set_account_id(value)
    assert sim.calls() == [("qki_set_account_id", (sent,))]


@pytest.mark.parametrize(
    "value, text",
    [
        ("abc", "expected bytes, str found"),
        (None, "expected bytes, NoneType found"),
        (memoryview(b"a"), "expected bytes, memoryview found"),
        (5, "expected bytes, int found"),
    ],
)
def test_text_refuses_other_types(sim, value, text):
    with pytest.raises(TypeError, match=text):
        z_ira.py_qki_set_account_id(value)
    assert sim.calls() == []


def test_first_failing_conversion_stops_the_call(sim):
    with pytest.raises(TypeError, match="expected bytes, int found"):
        z_ira.py_qki_set_serv_addr_v5(b"a", 1, Flag(ZeroDivisionError()))
    assert sim.calls() == []


def test_text_results_are_bytes(sim):
    sim.set_text("qki_strerror", b"")
    assert z_ira.py_qki_strerror(5) == b""
    sim.set_text("qki_strerror", b"x\x00y")
    assert z_ira.py_qki_strerror(5) == b"x"


def test_every_raising_function_adds_one_entry(sim):
    with pytest.raises(TypeError) as info:
        z_ira.py_qki_set_timer("x")
    names = [f.name for f in traceback.extract_tb(info.value.__traceback__)]
    assert names[-1] == "z_ira.py_qki_set_timer" and names.count("z_ira.py_qki_set_timer") == 1


class Text(str):
    pass


# Adapted calls given str: plain ASCII str are read in place, anything else is encoded first; the SDK
# must see the same thing either way, and errors must be those the encoded bytes give.
@pytest.mark.parametrize(
    "call",
    [
        lambda s: z_ira.py_qki_place_order(s("order")),
        lambda s: z_ira.py_qki_place_order(req=s("")),
        lambda s: z_ira.py_qki_current(s("a,b"), s("close"), s("x")),
        lambda s: z_ira.py_qki_current(s("a"), fields=s("f"), include_call_auction=s("")),
        lambda s: z_ira.py_qki_set_backtest_config(s("s"), s("e"), 1.0, 2, 3, 4, 5, 6, 7, 8, 9, 10),
        lambda s: z_ira.py_qki_set_backtest_config(s("s"), s("e"), s("1.0"), 2, 3, 4, 5, 6, 7, 8, 9, 10),
        lambda s: z_ira.py_qki_set_backtest_config(s("s"), s("e"), 1.0, 2, 3, 4, 5, 6, 7, s("8"), 9, 10),
        lambda s: z_ira.py_qki_set_backtest_config(None, s("e"), s("1.0"), 2, 3, 4, 5, 6, 7, 8, 9, 10),
    ],
)
def test_adapted_str_behaves_as_its_ascii_bytes(sim, call):
    def seen():  # what reached the SDK, but where it was stored
        return [(c.name, [(a.length, a.data) if isinstance(a, Request) else a for a in c.args]) for c in sim.calls()]

    outcomes = []
    for make in (str, Text, lambda v: v.encode("ascii")):
        sim.clear_log()
        try:
            outcomes.append((call(make), seen()))
        except Exception as error:  # the same exception, with the same text, in every form
            outcomes.append((type(error), str(error), seen()))
    assert outcomes[0] == outcomes[1] == outcomes[2]


def test_non_ascii_anywhere_raises_before_binding_errors(sim):
    # The adapter encodes every str before the binding sees its arguments.
    with pytest.raises(UnicodeEncodeError):
        z_ira.py_qki_current(None, "é", 1)
    with pytest.raises(UnicodeEncodeError):
        z_ira.py_qki_current("a", "b", "c", "é")
    assert sim.calls() == []
