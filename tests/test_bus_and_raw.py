"""Message-bus bindings, and the SDK functions published under their own names as functions "wrap"."""

import datetime
import traceback

import pytest

import z_ira

# binding, its parameters with a sample value each (in Python order), the SDK function, what the SDK receives.
BUS = [
    (
        "py_qki_set_bus_info",
        {"server_addr": b"nats://bus:4222", "user_name": b"u", "password": b"p"},
        "qki_set_bus_info",
        (b"nats://bus:4222", b"u", b"p"),
    ),
    (
        "py_qki_set_bus_secure",
        {"in_mode": 2, "tlsca": b"ca.pem", "tlscert": b"cert.pem", "tlskey": b"key.pem", "skip_verify": True},
        "qki_set_bus_secure",
        (2, b"ca.pem", b"cert.pem", b"key.pem", True),
    ),
    ("py_qki_add_bus_topic", {"topic": b"signals"}, "qki_add_bus_topic", (b"signals",)),
    ("py_qki_send_msg_to_bus", {"topic": b"signals", "msg": b"buy"}, "qki_send_msg_to_bus", (b"signals", b"buy")),
]


def entries(exc_info):
    return [frame.name for frame in traceback.extract_tb(exc_info.value.__traceback__)]


def count_error(name, n, given):
    return f"{name}() takes exactly {n} positional argument{'' if n == 1 else 's'} ({given} given)"


# --- the message bus ---


@pytest.mark.parametrize("binding, params, fn, sdk_args", BUS, ids=[b[0] for b in BUS])
def test_bus_binding_reaches_its_sdk_function(sim, binding, params, fn, sdk_args):
    sim.set_status(fn, 1234)
    result = getattr(z_ira, binding)(*params.values())
    assert getattr(z_ira, binding)(**dict(reversed(params.items()))) == result
    assert result == (1234 if binding == "py_qki_send_msg_to_bus" else None)
    assert sim.calls() == [(fn, sdk_args)] * 2
    assert getattr(z_ira, binding).__name__ == "wrapper"


@pytest.mark.parametrize("binding, params, fn, sdk_args", BUS, ids=[b[0] for b in BUS])
def test_bus_bindings_take_ascii_str(sim, binding, params, fn, sdk_args):
    as_str = {k: v.decode() if isinstance(v, bytes) else v for k, v in params.items()}
    getattr(z_ira, binding)(*as_str.values())
    getattr(z_ira, binding)(**as_str)
    assert sim.calls() == [(fn, sdk_args)] * 2
    with pytest.raises(UnicodeEncodeError):
        getattr(z_ira, binding)(*["消息" if isinstance(v, bytes) else v for v in params.values()])
    assert len(sim.calls()) == 2


@pytest.mark.parametrize("binding, params, fn, sdk_args", BUS, ids=[b[0] for b in BUS])
def test_bus_argument_errors(sim, binding, params, fn, sdk_args):
    values, names, n = list(params.values()), list(params), len(params)
    for args, kwargs, text in [
        ((), {}, count_error(binding, n, 0)),
        ((*values, b"x"), {}, count_error(binding, n, n + 1)),
        (values[:1], {names[0]: values[0]}, f"{binding}() got multiple values for keyword argument '{names[0]}'"),
        (values, {"extra": 1}, f"{binding}() got an unexpected keyword argument 'extra'"),
    ]:
        with pytest.raises(TypeError) as info:
            getattr(z_ira, binding)(*args, **kwargs)
        assert str(info.value) == text
        assert entries(info)[-2:] == ["z_ira.adapt_to_python3.wrapper", "z_ira." + binding]
    assert sim.calls() == []


@pytest.mark.parametrize(
    "args, kwargs, text",
    [
        ((b"t",), {}, "py_qki_send_msg_to_bus() takes exactly 2 positional arguments (1 given)"),
        ((), {"msg": b"m"}, "py_qki_send_msg_to_bus() takes exactly 2 positional arguments (0 given)"),
        ((), {"topic": b"t"}, "py_qki_send_msg_to_bus() takes exactly 2 positional arguments (1 given)"),
        ((b"t", b"m", b"x"), {}, "py_qki_send_msg_to_bus() takes exactly 2 positional arguments (3 given)"),
        ((b"t",), {"msg": b"m", "qos": 1}, "py_qki_send_msg_to_bus() got an unexpected keyword argument 'qos'"),
    ],
)
def test_send_msg_to_bus_argument_count(sim, args, kwargs, text):
    with pytest.raises(TypeError) as info:
        z_ira.py_qki_send_msg_to_bus(*args, **kwargs)
    assert str(info.value) == text
    assert sim.calls() == []


@pytest.mark.parametrize(
    "msg, seen", [(b"a\x00b", b"a"), (b"", b""), (bytearray(b"ba"), b"ba"), (bytearray(), b""), ("text", b"text")]
)
def test_messages_are_nul_terminated_strings(sim, msg, seen):
    z_ira.py_qki_send_msg_to_bus(b"topic", msg)
    assert sim.calls() == [("qki_send_msg_to_bus", (b"topic", seen))]


class Truthless:
    def __bool__(self):
        raise ArithmeticError("no truth")


@pytest.mark.parametrize(
    "skip_verify, seen", [(0, False), (None, False), ("", False), (1, True), ("yes", True), ([None], True)]
)
def test_skip_verify_is_a_truth_value(sim, skip_verify, seen):
    z_ira.py_qki_set_bus_secure(0, b"", b"", b"", skip_verify)
    assert sim.calls() == [("qki_set_bus_secure", (0, b"", b"", b"", seen))]


@pytest.mark.parametrize(
    "args, error, text",
    [
        (("1", b"", b"", b"", 0), TypeError, "an integer is required"),  # the adapter has made it bytes
        ((2**31, b"", b"", b"", 0), OverflowError, "Python int too large to convert to C long"),
        ((0, b"", 5, b"", 0), TypeError, "expected bytes, int found"),
        ((0, b"", b"", b"", Truthless()), ArithmeticError, "no truth"),
        ((0, None, b"", b"", Truthless()), TypeError, "expected bytes, NoneType found"),
    ],
)
def test_set_bus_secure_conversion_failures(sim, args, error, text):
    with pytest.raises(error) as info:
        z_ira.py_qki_set_bus_secure(*args)
    assert str(info.value) == text
    assert sim.calls() == []


def test_in_mode_truncates_a_float(sim):
    z_ira.py_qki_set_bus_secure(in_mode=1.9, tlsca="a", tlscert="b", tlskey="c", skip_verify=False)
    assert sim.calls() == [("qki_set_bus_secure", (1, b"a", b"b", b"c", False))]


# --- raw SDK functions ---

# attribute, arguments, what the SDK receives, docstring
RAW = [
    ("qki_add_bus_topic", {"topic": b"t"}, (b"t",), "wrap(topic: 'const char *') -> 'void'"),
    ("qki_get_c_version", {}, (), "wrap() -> 'const char *'"),
    ("qki_get_encrypted_token", {}, (), "wrap() -> 'const char *'"),
    ("qki_get_ext_errormsg", {}, (), "wrap() -> 'const char *'"),
    ("qki_get_orgcode", {}, (), "wrap() -> 'const char *'"),
    ("qki_init", {}, (), "wrap() -> 'int'"),
    ("qki_now", {}, (), "wrap() -> 'long long'"),
    ("qki_now_plus", {}, (), "wrap() -> float"),
    ("qki_poll", {}, (), "wrap() -> 'int'"),
    (
        "qki_send_msg_to_bus",
        {"topic": b"t", "msg": b"m"},
        (b"t", b"m"),
        "wrap(topic: 'const char *', msg: 'const char *') -> 'int'",
    ),
    (
        "qki_set_bus_info",
        {"server_addr": b"s", "user_name": b"u", "password": b"p"},
        (b"s", b"u", b"p"),
        "wrap(server_addr: 'const char *', user_name: 'const char *', password: 'const char *') -> 'void'",
    ),
    (
        "qki_set_bus_secure",
        {"in_mode": -3, "tlsca": b"a", "tlscert": b"b", "tlskey": b"c", "skip_verify": 1},
        (-3, b"a", b"b", b"c", True),
        "wrap(in_mode: 'int', tlsca: 'const char *', tlscert: 'const char *', tlskey: 'const char *', "
        "skip_verify: 'bool') -> 'void'",
    ),
    ("qki_set_mode", {"mode": 2}, (2,), "wrap(mode: 'int') -> 'void'"),
    ("qki_strerror", {"errorno": 1001}, (1001,), "wrap(errorno: 'int') -> 'const char *'"),
]
TEXT_RESULT = {
    "qki_get_c_version",
    "qki_get_encrypted_token",
    "qki_get_ext_errormsg",
    "qki_get_orgcode",
    "qki_strerror",
}
INT_RESULT = {"qki_init", "qki_send_msg_to_bus"}


@pytest.mark.parametrize("attribute, params, sdk_args, doc", RAW, ids=[r[0] for r in RAW])
def test_raw_function_names_and_docstrings(attribute, params, sdk_args, doc):
    function = getattr(z_ira, attribute)
    assert function.__name__ == "wrap"
    assert function.__doc__ == doc
    assert function.__qualname__.endswith(".<locals>.wrap")


def test_raw_functions_are_distinct_objects():
    functions = [getattr(z_ira, r[0]) for r in RAW]
    assert len({id(f) for f in functions}) == len(RAW)
    assert z_ira.qki_init is not z_ira.qki_poll
    assert (z_ira.qki_init.__name__, z_ira.qki_init.__doc__) == (z_ira.qki_poll.__name__, z_ira.qki_poll.__doc__)


@pytest.mark.parametrize("attribute, params, sdk_args, doc", RAW, ids=[r[0] for r in RAW])
def test_raw_function_reaches_its_sdk_function(sim, attribute, params, sdk_args, doc):
    sim.set_status(attribute, 4321)
    sim.set_text(attribute, b"text of " + attribute.encode())
    function = getattr(z_ira, attribute)
    result = function(*params.values())
    assert function(**dict(reversed(params.items()))) == result
    assert sim.calls() == [(attribute, sdk_args)] * 2
    if attribute in TEXT_RESULT:
        assert result == b"text of " + attribute.encode() and type(result) is bytes
    elif attribute in INT_RESULT:
        assert result == 4321 and type(result) is int
    elif attribute not in {"qki_now", "qki_now_plus", "qki_poll"}:
        assert result is None


def test_raw_clock_functions(sim):
    start = datetime.datetime(2025, 5, 6, 9, 30, 15, 250000, tzinfo=datetime.UTC)
    start_ms = int(start.timestamp() * 1000)
    sim.set_session(start_ms, 60000, 0)
    now, now_plus = z_ira.qki_now(), z_ira.qki_now_plus()
    assert now == start_ms and type(now) is int
    assert now_plus == start_ms / 1000 and type(now_plus) is float


def test_raw_poll_returns_the_sdk_int(mod, sim):
    got = []
    mod.py_qki_set_data_callback(lambda msg_type, payload: got.append((msg_type, payload)))
    sim.push_event("bar", b"p")
    sim.clear_log()
    results = [z_ira.qki_poll(), z_ira.qki_poll()]
    assert results == [1, 0] and all(type(r) is int for r in results)
    assert got == [("bar", b"p")]
    assert sim.calls() == [("qki_poll", ())] * 2


@pytest.mark.parametrize("attribute", sorted(TEXT_RESULT))
@pytest.mark.parametrize("text, result", [(b"", b""), (None, b"")], ids=["empty", "null"])
def test_raw_text_results(sim, attribute, text, result):
    # A null string from the SDK gives b"" instead of a read through null.
    sim.set_text(attribute, text)
    args = (0,) if attribute == "qki_strerror" else ()
    got = getattr(z_ira, attribute)(*args)
    assert got == result and type(got) is bytes


@pytest.mark.parametrize(
    "attribute, args, kwargs, text",
    [
        ("qki_set_mode", (), {}, "wrap() takes exactly 1 positional argument (0 given)"),
        ("qki_set_mode", (1, 2), {}, "wrap() takes exactly 1 positional argument (2 given)"),
        ("qki_send_msg_to_bus", (b"t",), {}, "wrap() takes exactly 2 positional arguments (1 given)"),
        ("qki_send_msg_to_bus", (), {"msg": b"m"}, "wrap() takes exactly 2 positional arguments (0 given)"),
        ("qki_strerror", (), {"errno": 1}, "wrap() got an unexpected keyword argument 'errno'"),
        ("qki_strerror", (1,), {"errorno": 1}, "wrap() got multiple values for keyword argument 'errorno'"),
        ("qki_poll", (1,), {}, "wrap() takes no arguments (1 given)"),
        ("qki_poll", (), {"x": 1}, "wrap() takes no keyword arguments"),
        ("qki_now", (1,), {"x": 1}, "wrap() takes no keyword arguments"),
        ("qki_init", (1, 2), {}, "wrap() takes no arguments (2 given)"),
    ],
)
def test_raw_argument_errors_name_wrap(sim, attribute, args, kwargs, text):
    with pytest.raises(TypeError) as info:
        getattr(z_ira, attribute)(*args, **kwargs)
    assert str(info.value) == text
    assert sim.calls() == []


@pytest.mark.parametrize(
    "attribute, args",
    [
        ("qki_add_bus_topic", ("topic",)),
        ("qki_send_msg_to_bus", (b"t", "m")),
        ("qki_set_bus_info", ("s", b"u", b"p")),
        ("qki_set_bus_secure", (0, b"a", "b", b"c", False)),
    ],
)
def test_raw_functions_have_no_str_adapter(sim, attribute, args):
    with pytest.raises(TypeError, match="^expected bytes, str found$"):
        getattr(z_ira, attribute)(*args)
    assert sim.calls() == []
    getattr(z_ira, "py_" + attribute)(*args)
    assert [c.name for c in sim.calls()] == [attribute]


@pytest.mark.parametrize(
    "attribute, args, error, text",
    [
        ("qki_set_mode", ("1",), TypeError, "an integer is required"),
        ("qki_set_mode", (2**31,), OverflowError, "Python int too large to convert to C long"),
        ("qki_strerror", (None,), TypeError, "an integer is required"),
        ("qki_set_bus_secure", (0, b"", b"", b"", Truthless()), ArithmeticError, "no truth"),
        ("qki_set_bus_info", (b"s", None, 5), TypeError, "expected bytes, NoneType found"),
    ],
)
def test_raw_conversion_failures(sim, attribute, args, error, text):
    with pytest.raises(error) as info:
        getattr(z_ira, attribute)(*args)
    assert str(info.value) == text
    assert sim.calls() == []


@pytest.mark.parametrize("value, seen", [(2.7, 2), (True, 1), (-(2**31), -(2**31))])
def test_raw_integer_conversion(sim, value, seen):
    z_ira.qki_set_mode(mode=value)
    assert sim.calls() == [("qki_set_mode", (seen,))]


@pytest.mark.parametrize("skip_verify, seen", [(None, False), (0, False), ([], False), ("x", True), (7, True)])
def test_raw_skip_verify_is_a_truth_value(sim, skip_verify, seen):
    z_ira.qki_set_bus_secure(0, b"", b"", b"", skip_verify)
    assert sim.calls() == [("qki_set_bus_secure", (0, b"", b"", b"", seen))]


def test_raw_error_traceback_entry_follows_the_qualified_name(sim):
    with pytest.raises(TypeError) as info:
        z_ira.qki_set_mode()
    qualname = z_ira.qki_set_mode.__qualname__
    assert entries(info)[-1] == "z_ira." + qualname.replace("<locals>.", "")
