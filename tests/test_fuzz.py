"""Fuzzed calls: random arguments, bound by position and by keyword, against a model of the rules.

For each binding the model predicts, from its calling shape alone, either the exception (type and,
where the text is fixed, its message) or the one SDK call with its native arguments and the result.
The simulated SDK's log must then show exactly that call, or no call at all.

The suite runs a bounded number of examples per binding; a longer hunt is one command:

    Z_IRA_FUZZ_EXAMPLES=20000 PYTHONPATH=build:sim python3 -m pytest tests/test_fuzz.py -q
"""

import math
import os
import struct
import warnings

import pytest
import zovor_sim
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from shapes import (
    ANY,
    BINDINGS,
    F64,
    FLAG,
    FLOAT,
    I32,
    INT,
    MODE,
    NONE,
    PAIR,
    REQUEST,
    STATUS,
    TEXT,
    TEXT_IF_OK,
    TEXT_RESULT,
)
from zovor_sim import Pointer

EXAMPLES = int(os.environ.get("Z_IRA_FUZZ_EXAMPLES", "60"))
fuzz = settings(
    max_examples=EXAMPLES,
    deadline=None,
    suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow],
)

# --- values ---


class Boom(Exception):
    """Raised by the odd objects' own methods; a conversion must let it out unchanged."""


class Odd:
    """An object with one misbehaving conversion method."""

    def __init__(self, label):
        self.label = label

    def __repr__(self):
        return f"<{self.label}>"


def odd(label, **methods):
    return type(label, (Odd,), methods)(label)


def boom(*_):
    raise Boom


SENTINEL = ["an odd comparison result"]

ODD_OBJECTS = [
    odd("int raises", __int__=boom),
    odd("int returns str", __int__=lambda s: "7"),
    odd("int returns bool", __int__=lambda s: True),
    odd("int returns big", __int__=lambda s: 2**40),
    odd("int returns 7", __int__=lambda s: 7),
    odd("float raises", __float__=boom),
    odd("float returns int", __float__=lambda s: 3),
    odd("float returns 2.5", __float__=lambda s: 2.5),
    odd("index only", __index__=lambda s: 5),
    odd("index raises", __index__=boom),
    odd("index returns big", __index__=lambda s: 2**1100),
    odd("bool raises", __bool__=boom),
    odd("bool returns int", __bool__=lambda s: 1),
    odd("bool false", __bool__=lambda s: False),
    odd("eq raises", __eq__=boom, __ne__=boom, __hash__=object.__hash__),
    odd("eq odd", __eq__=lambda s, o: SENTINEL, __ne__=lambda s, o: SENTINEL, __hash__=object.__hash__),
    odd("eq none", __eq__=lambda s, o: None, __ne__=lambda s, o: None, __hash__=object.__hash__),
    odd("plain"),
]

INT32 = st.one_of(
    st.sampled_from([0, 1, -1, 2**31 - 1, -(2**31), 2**31, -(2**31) - 1, 2**63, -(2**64)]),
    st.integers(-(2**31), 2**31 - 1),
    st.integers(),
)
FLOATS = st.one_of(st.sampled_from([math.nan, math.inf, -math.inf, -1.0, 0.0, 2.9, -2.9, 1e300]), st.floats())
TEXTS = st.text(max_size=12)  # includes non-ASCII
BINARIES = st.one_of(st.sampled_from([b"", b"\0", b"a\0b", b"\xff\xfe"]), st.binary(max_size=12))
BYTEARRAYS = BINARIES.map(bytearray)

ANYTHING = st.deferred(
    lambda: st.one_of(
        INT32,
        st.booleans(),
        FLOATS,
        TEXTS,
        BINARIES,
        BYTEARRAYS,
        st.none(),
        st.sampled_from(ODD_OBJECTS),
        st.lists(st.one_of(st.integers(), BINARIES), max_size=3),
    )
)

FITTING = {
    TEXT: st.one_of(BINARIES, BYTEARRAYS, TEXTS),
    REQUEST: st.one_of(BINARIES, BYTEARRAYS, TEXTS),
    I32: st.one_of(INT32, st.booleans(), FLOATS),
    MODE: st.one_of(INT32, st.booleans(), FLOATS),
    F64: st.one_of(FLOATS, INT32, st.booleans()),
    FLAG: st.one_of(st.booleans(), st.none(), INT32, BINARIES),
    ANY: ANYTHING,
}


def value_for(kind):
    return st.one_of(FITTING[kind], ANYTHING)


@st.composite
def arguments(draw, shape):
    """Positional and keyword arguments: mostly a right call, often a wrong one."""
    names = [n for n, _ in shape.params]
    values = [draw(value_for(kind)) for _, kind in shape.params]
    n_pos = draw(st.integers(0, len(names) + 1))
    args = list(values[:n_pos]) + [draw(ANYTHING) for _ in range(n_pos - len(names))]
    kwargs = {}
    for name, value in zip(names[n_pos:], values[n_pos:]):
        if draw(st.integers(0, 9)):  # now and then a parameter goes missing
            kwargs[name] = value
    if draw(st.integers(0, 6)) == 0:  # a repeat of one given by position, or a wrong name
        wrong = ["x"] + [n + "_" for n in names[:1]] + [n.upper() for n in names[-1:]]
        kwargs[draw(st.sampled_from(names + wrong))] = draw(ANYTHING)
    order = draw(st.permutations(list(kwargs)))
    return args, {k: kwargs[k] for k in order}


# --- the model ---


class Raise(Exception):
    """The model's prediction that the call raises `exc` (with `text`, when it is fixed), after the
    SDK calls `calls` (none for every error found before the SDK is reached)."""

    def __init__(self, exc, text=None, calls=()):
        super().__init__(exc, text)
        self.exc, self.text, self.calls = exc, text, list(calls)


def count_text(name, n, given):
    return f"{name}() takes exactly {n} positional argument{'' if n == 1 else 's'} ({given} given)"


def adapt(args, kwargs):
    def encode(v):
        return v.encode("ascii") if isinstance(v, str) else v

    try:
        return [encode(a) for a in args], {k: encode(v) for k, v in kwargs.items()}
    except UnicodeEncodeError:
        raise Raise(UnicodeEncodeError) from None


def bind(shape, args, kwargs):
    name, names = shape.error_name, [n for n, _ in shape.params]
    if not names:
        if kwargs:
            raise Raise(TypeError, f"{name}() takes no keyword arguments")
        if args:
            raise Raise(TypeError, f"{name}() takes no arguments ({len(args)} given)")
        return []
    if len(args) > len(names) or (not kwargs and len(args) != len(names)):
        raise Raise(TypeError, count_text(name, len(names), len(args)))
    slots = list(args) + [None] * (len(names) - len(args))
    given = [True] * len(args) + [False] * (len(names) - len(args))
    for key, value in kwargs.items():
        if key not in names:
            raise Raise(TypeError, f"{name}() got an unexpected keyword argument '{key}'")
        i = names.index(key)
        if given[i]:
            raise Raise(TypeError, f"{name}() got multiple values for keyword argument '{key}'")
        slots[i], given[i] = value, True
    if not all(given):
        raise Raise(TypeError, count_text(name, len(names), given.index(False)))
    return slots


def expect_int(v):
    if not isinstance(v, int):
        method = getattr(type(v), "__int__", None)
        if method is None:
            raise Raise(TypeError, "an integer is required")
        v = call_user(method, v)
        if not isinstance(v, int):
            raise Raise(TypeError, f"__int__ returned non-int (type {type(v).__name__})")
        if type(v) is not int:
            raise Raise(DeprecationWarning)  # turned into an error by the test's warning filter
    if not -(2**31) <= v < 2**31:
        raise Raise(OverflowError, "Python int too large to convert to C long")
    return int(v)


def expect_float(v):
    if not (hasattr(type(v), "__float__") or hasattr(type(v), "__index__")):
        raise Raise(TypeError, f"must be real number, not {type(v).__name__}")
    return call_user(float, v)


def expect_text(v):
    if not isinstance(v, (bytes, bytearray)):
        raise Raise(TypeError, f"expected bytes, {type(v).__name__} found")
    return bytes(v).split(b"\0")[0]


def expect_request(v):
    call_user(len, v)
    if not isinstance(v, (bytes, bytearray)):
        raise Raise(TypeError, f"expected bytes, {type(v).__name__} found")
    return v


def call_user(fn, *args):
    """Runs what the binding runs too (a conversion method); its exception is the prediction."""
    try:
        return fn(*args)
    except Exception as e:
        raise Raise(type(e), str(e)) from None


CONVERT = {
    TEXT: expect_text,
    REQUEST: expect_request,
    I32: expect_int,
    MODE: lambda v: expect_int(v) != 0,
    F64: expect_float,
    FLAG: lambda v: call_user(bool, v),
    ANY: lambda v: v,
}


def predict(shape, args, kwargs, mod):
    """The native arguments the SDK receives, in its order; raises Raise when the call must fail."""
    if shape.adapted and not mod.IS_PY2:
        args, kwargs = adapt(args, kwargs)
    slots = bind(shape, args, kwargs)
    return [CONVERT[shape.params[i][1]](slots[i]) for i in shape.order]


def logged(kind, value):
    """A native argument as the simulated SDK's log shows it."""
    if kind == REQUEST:
        return (len(value), bytes(value))
    if kind == F64:
        return struct.pack("<d", value)
    if kind == ANY:
        return Pointer
    return value


def as_logged(kind, arg):
    if kind == REQUEST:
        return (arg.length, arg.data)
    if kind == F64:
        return struct.pack("<d", arg)
    if kind == ANY:
        return type(arg)
    return arg


def expected_result(shape, status, response, text):
    return {
        PAIR: (status, response if status == 0 else None),
        STATUS: status,
        NONE: None,
        TEXT_RESULT: text,
        TEXT_IF_OK: text if status == 0 else None,
    }.get(shape.result)


def check_result(shape, result, expected):
    if shape.result == INT:
        assert type(result) is int
    elif shape.result == FLOAT:
        assert type(result) is float
    else:
        assert result == expected and type(result) is type(expected)


def zero_copy(kind, value, arg):
    """A bytes or non-empty bytearray request reaches the SDK in its own storage."""
    if kind == REQUEST and (type(value) is bytes or (type(value) is bytearray and value)):
        assert arg.address == zovor_sim.buffer_address(value)


# --- the properties ---


@pytest.mark.parametrize("shape", BINDINGS, ids=lambda s: s.name)
@fuzz
@given(
    data=st.data(),
    status=st.sampled_from([0, 0, 1001, -1, 2**31 - 1]),
    response=BINARIES,
    text=st.binary(max_size=8).map(lambda b: b.replace(b"\0", b"")),
)
def test_fuzzed_call_matches_the_model(mod, shape, data, status, response, text):
    args, kwargs = data.draw(arguments(shape), label="arguments")
    zovor_sim.reset()
    zovor_sim.set_status(shape.sdk, status)
    zovor_sim.set_response(shape.sdk, response)
    zovor_sim.set_text(shape.sdk, text)
    func = getattr(mod, shape.name)
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        try:
            sdk_args = predict(shape, list(args), dict(kwargs), mod)
        except Raise as r:
            with pytest.raises(r.exc) as info:
                func(*args, **kwargs)
            if r.text is not None:
                assert str(info.value) == r.text
            assert zovor_sim.calls() == r.calls
            return
        result = func(*args, **kwargs)

    calls = zovor_sim.calls()
    assert [c.name for c in calls] == [shape.sdk]
    kinds = [shape.params[i][1] for i in shape.order]
    got = calls[0].args
    assert [as_logged(k, a) for k, a in zip(kinds, got)] == [logged(k, v) for k, v in zip(kinds, sdk_args)]
    assert got[len(kinds) :] == shape.trailing
    passed = list(args) + list(kwargs.values())
    # With a str among the arguments the expected value may be the shared b"" that an empty str
    # encodes to, while the SDK reads the str's own storage: only unencoded calls show the identity.
    if not any(isinstance(p, str) for p in passed):
        for k, v, a in zip(kinds, sdk_args, got):
            if any(v is p for p in passed):
                zero_copy(k, v, a)
    check_result(shape, result, expected_result(shape, status, response, text))
    if shape.params and shape.params[0][1] == ANY:
        assert mod.f is sdk_args[0]


class Recorder:
    def __init__(self):
        self.lines = []

    def debug(self, text):
        self.lines.append(text)


STATUSES = st.one_of(INT32, st.sampled_from(ODD_OBJECTS), st.booleans(), FLOATS, st.none(), TEXTS)


def predict_status_check(fail, status, cfunname, sdk_text):
    """(result, log lines, SDK calls) of c_status_ok / c_status_fail; raises Raise on failure."""
    if not fail:
        return call_user(lambda: status == 0), [], []
    isfail = call_user(lambda: status != 0)
    if not call_user(bool, isfail):
        return isfail, [], []
    errorno = expect_int(status)
    calls = [("qki_strerror", (errorno,))]
    try:
        info = sdk_text.decode("utf8")
        named = bool(cfunname)
        line = (
            f"invoke c fun={cfunname} error code={status}, error info={info}"
            if named
            else f"invoke c fun error code={status}, error info={info}"
        )
    except Exception as e:
        raise Raise(type(e), calls=calls) from None
    return isfail, [line], calls


DEFAULT = object()  # c_status_fail called without its second argument


@fuzz
@given(
    fail=st.booleans(),
    status=STATUSES,
    cfunname=st.one_of(st.just(DEFAULT), TEXTS, BINARIES, st.none(), st.sampled_from(ODD_OBJECTS)),
    by_keyword=st.booleans(),
    text=st.binary(max_size=8).map(lambda b: b.replace(b"\0", b"")),
)
def test_fuzzed_status_checks_match_the_model(mod, fail, status, cfunname, by_keyword, text):
    zovor_sim.reset()
    zovor_sim.set_text("qki_strerror", text)
    mod.qksdklogger = Recorder()
    func = mod.c_status_fail if fail else mod.c_status_ok
    kwargs = {"status": status} if by_keyword else {}
    args = [] if by_keyword else [status]
    if fail and cfunname is not DEFAULT:
        kwargs["cfunname"] = cfunname
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        try:
            name = "" if cfunname is DEFAULT else cfunname
            result, lines, calls = predict_status_check(fail, status, name, text)
        except Raise as r:
            with pytest.raises(r.exc):
                func(*args, **kwargs)
            assert zovor_sim.calls() == r.calls
            assert mod.qksdklogger.lines == []
            return
        got = func(*args, **kwargs)
    assert got is result if isinstance(result, list) or result is None else got == result
    assert type(got) is type(result)
    assert mod.qksdklogger.lines == lines
    assert zovor_sim.calls() == calls
