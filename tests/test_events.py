"""The run loop, timers, schedules, subscriptions, error texts and the bridge from SDK events to the
Python handler held in the module global `f`."""

import datetime
import gc
import json
import re
import sys
import threading
import traceback
import weakref

import pytest
from child import run_python
from zovor_sim import Pointer

import z_ira

# binding, its parameters with a sample value each (in Python order), the SDK function, what the SDK receives.
ROWS = [
    ("py_qki_run", {}, "qki_run", ()),
    ("py_qki_stop", {}, "qki_stop", ()),
    ("py_qki_get_stop_error_code", {}, "qki_get_stop_error_code", ()),
    ("py_qki_set_timer", {"interval": 1500}, "qki_set_timer", (1500,)),
    ("py_qki_schedule", {"date_rule": b"1d", "time_rule": b"09:31:00"}, "qki_schedule", (b"1d", b"09:31:00")),
    ("py_qki_user_timer", {"period": 1000, "start_delay": 200}, "qki_user_timer", (1000, 200)),
    ("py_qki_user_timer_stop", {"timer_id": 7}, "qki_user_timer_stop", (7,)),
    (
        "py_qki_subscribe",
        {"symbols": b"SHSE.600000", "frequency": b"60s", "unsubscribe_previous": True},
        "qki_subscribe",
        (b"SHSE.600000", b"60s", True),
    ),
    (
        "py_qki_unsubscribe",
        {"symbols": b"SHSE.600000", "frequency": b"60s"},
        "qki_unsubscribe",
        (b"SHSE.600000", b"60s"),
    ),
    ("py_qki_strerror", {"errorno": -1004}, "qki_strerror", (-1004,)),
    ("py_qki_get_ext_errormsg", {}, "qki_get_ext_errormsg", ()),
]
ADAPTED = {"py_qki_schedule", "py_qki_user_timer", "py_qki_user_timer_stop", "py_qki_subscribe", "py_qki_unsubscribe"}
WITH_PARAMS = [r for r in ROWS if r[1]]


def ids(rows):
    return [r[0] for r in rows]


def entries(exc):
    return [frame.name for frame in traceback.extract_tb(exc.__traceback__)]


@pytest.fixture
def received(mod, sim):
    """Installs a handler that records every event; the SDK log starts empty."""
    got = []
    mod.py_qki_set_data_callback(lambda msg_type, payload: got.append((msg_type, payload)))
    sim.clear_log()
    return got


@pytest.fixture
def unraisable(monkeypatch):
    """Every exception reported as unraisable: (exception, context object)."""
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", lambda args: reports.append((args.exc_value, args.object)))
    return reports


@pytest.fixture
def printed(monkeypatch):
    """Every exception printed through sys.excepthook."""
    exceptions = []
    monkeypatch.setattr(sys, "excepthook", lambda exc_type, value, tb: exceptions.append(value))
    return exceptions


# --- the plain bindings ---


@pytest.mark.parametrize("binding, params, fn, sdk_args", ROWS, ids=ids(ROWS))
def test_binding_reaches_its_sdk_function(received, sim, binding, params, fn, sdk_args):
    getattr(z_ira, binding)(*params.values())
    getattr(z_ira, binding)(**dict(reversed(params.items())))
    assert sim.calls() == [(fn, sdk_args)] * 2
    assert (getattr(z_ira, binding).__name__ == "wrapper") == (binding in ADAPTED)


@pytest.mark.parametrize(
    "binding, fn",
    [("py_qki_run", "qki_run"), ("py_qki_stop", "qki_stop"), ("py_qki_get_stop_error_code", "qki_get_stop_error_code")],
)
def test_loop_control_returns_the_sdk_int(received, sim, binding, fn):
    sim.set_status(fn, -77)
    assert getattr(z_ira, binding)() == -77


@pytest.mark.parametrize(
    "binding, fn", [("py_qki_strerror", "qki_strerror"), ("py_qki_get_ext_errormsg", "qki_get_ext_errormsg")]
)
@pytest.mark.parametrize(
    "text, result",
    [(b"no such order", b"no such order"), (b"", b""), ("委托".encode(), "委托".encode()), (None, b"")],
    ids=["text", "empty", "utf8", "null"],
)
def test_error_texts_are_bytes_copies(sim, binding, fn, text, result):
    # A null string from the SDK gives b"" instead of a read through null.
    sim.set_text(fn, text)
    args = (3,) if binding == "py_qki_strerror" else ()
    got = getattr(z_ira, binding)(*args)
    assert got == result and type(got) is bytes


def test_strerror_passes_the_number_to_the_sdk(sim):
    assert z_ira.py_qki_strerror(errorno=sim.ORDER_REJECTED) == b"order rejected"
    assert sim.calls() == [("qki_strerror", (sim.ORDER_REJECTED,))]


def test_settings_whose_sdk_result_is_not_observed_return_none(sim):
    # Both SDK calls fail (a non-positive interval, an unknown timer); the bindings return None all the same.
    assert z_ira.py_qki_set_timer(0) is None
    assert z_ira.py_qki_user_timer_stop(99) is None
    assert sim.calls() == [("qki_set_timer", (0,)), ("qki_user_timer_stop", (99,))]


def test_schedule_and_subscriptions_return_the_sdk_int(sim):
    assert z_ira.py_qki_schedule(b"1d", b"no time") == sim.INVALID_ARGUMENT
    assert z_ira.py_qki_schedule(b"1d", b"09:31:00") == sim.SUCCESS
    assert z_ira.py_qki_subscribe(b"SHSE.600000", b"60s", False) == sim.SUCCESS
    assert z_ira.py_qki_unsubscribe(b"SHSE.600000", b"60s") == sim.SUCCESS
    first, second = z_ira.py_qki_user_timer(1000, 0), z_ira.py_qki_user_timer(1000, 0)
    assert type(first) is int and first != second


def count_error(binding, n, given):
    return f"{binding}() takes exactly {n} positional argument{'' if n == 1 else 's'} ({given} given)"


@pytest.mark.parametrize("binding, params, fn, sdk_args", WITH_PARAMS, ids=ids(WITH_PARAMS))
def test_argument_errors(sim, binding, params, fn, sdk_args):
    values, names, n = list(params.values()), list(params), len(params)
    for args, kwargs, text in [
        ((), {}, count_error(binding, n, 0)),
        ((*values, 1), {}, count_error(binding, n, n + 1)),
        (values[:1], {names[0]: values[0]}, f"{binding}() got multiple values for keyword argument '{names[0]}'"),
        (values, {"unknown": 1}, f"{binding}() got an unexpected keyword argument 'unknown'"),
    ]:
        with pytest.raises(TypeError) as info:
            getattr(z_ira, binding)(*args, **kwargs)
        assert str(info.value) == text
        assert entries(info.value)[-1] == "z_ira." + binding
    assert sim.calls() == []


@pytest.mark.parametrize("binding", [r[0] for r in ROWS if not r[1]])
@pytest.mark.parametrize(
    "args, kwargs, text",
    [
        ((1,), {}, "takes no arguments (1 given)"),
        ((), {"x": 1}, "takes no keyword arguments"),
        ((1,), {"x": 1}, "takes no keyword arguments"),
    ],
)
def test_bindings_without_parameters_refuse_arguments(sim, binding, args, kwargs, text):
    with pytest.raises(TypeError) as info:
        getattr(z_ira, binding)(*args, **kwargs)
    assert str(info.value) == f"{binding}() {text}"
    assert sim.calls() == []


@pytest.mark.parametrize(
    "value, error, text",
    [
        ("5", TypeError, "an integer is required"),
        (None, TypeError, "an integer is required"),
        (2**31, OverflowError, "Python int too large to convert to C long"),
    ],
)
@pytest.mark.parametrize("binding", ["py_qki_set_timer", "py_qki_strerror", "py_qki_user_timer_stop"])
def test_integer_conversion_failures(sim, binding, value, error, text):
    with pytest.raises(error, match=f"^{text}$"):
        getattr(z_ira, binding)(value)
    assert sim.calls() == []


def test_integer_conversion(sim):
    z_ira.py_qki_set_timer(2.9)
    z_ira.py_qki_user_timer(period=True, start_delay=-(2**31))
    assert sim.calls() == [("qki_set_timer", (2,)), ("qki_user_timer", (1, -(2**31)))]


def test_adapted_bindings_take_str(sim):
    z_ira.py_qki_schedule("1d", time_rule="09:31:00")
    z_ira.py_qki_subscribe("SHSE.600000", frequency="tick", unsubscribe_previous=False)
    z_ira.py_qki_unsubscribe(symbols="SHSE.600000", frequency="tick")
    assert sim.calls() == [
        ("qki_schedule", (b"1d", b"09:31:00")),
        ("qki_subscribe", (b"SHSE.600000", b"tick", False)),
        ("qki_unsubscribe", (b"SHSE.600000", b"tick")),
    ]
    with pytest.raises(UnicodeEncodeError):
        z_ira.py_qki_subscribe("SHSE.600000", "分钟", False)
    with pytest.raises(TypeError, match="^expected bytes, int found$"):
        z_ira.py_qki_unsubscribe(b"a", 5)
    assert len(sim.calls()) == 3


class Truthless:
    def __bool__(self):
        raise ArithmeticError("no truth")


@pytest.mark.parametrize(
    "value, flag",
    [(0, False), ([], False), (None, False), ("", False), (1, True), ([0], True), ("x", True), (2.5, True)],
)
def test_unsubscribe_previous_is_a_truth_value(sim, value, flag):
    z_ira.py_qki_subscribe(b"SHSE.600000", b"60s", value)
    assert sim.calls() == [("qki_subscribe", (b"SHSE.600000", b"60s", flag))]


def test_failing_truth_test_raises_before_the_sdk(sim):
    with pytest.raises(ArithmeticError, match="no truth") as info:
        z_ira.py_qki_subscribe(b"SHSE.600000", b"60s", Truthless())
    assert entries(info.value)[-3:] == ["z_ira.adapt_to_python3.wrapper", "z_ira.py_qki_subscribe", "__bool__"]
    # Conversion runs in parameter order: a bad symbol list is found before the flag is tested.
    with pytest.raises(TypeError, match="^expected bytes, int found$"):
        z_ira.py_qki_subscribe(5, b"60s", Truthless())
    assert sim.calls() == []


# --- installing the handler ---


def test_set_data_callback_stores_the_handler_and_registers_the_bridge(mod, sim):
    def first(t, p):
        pass

    def second(t, p):
        pass

    assert mod.py_qki_set_data_callback(first) is None
    assert mod.f is first
    assert mod.py_qki_set_data_callback(pythonf=second) is None
    assert mod.f is second
    (one, two) = sim.calls()
    assert one == two and one.name == "qki_set_event_callback_pb"
    assert isinstance(one.args[0], Pointer) and one.args[0].address != 0


@pytest.mark.parametrize("handler", [None, "not callable", 5])
def test_set_data_callback_stores_any_object_as_it_is(mod, handler):
    mod.py_qki_set_data_callback(handler)
    assert mod.f is handler
    assert mod.py_qki_set_data_callback.__name__ == "py_qki_set_data_callback"


@pytest.mark.parametrize(
    "args, kwargs, text",
    [
        ((), {}, "py_qki_set_data_callback() takes exactly 1 positional argument (0 given)"),
        ((len, len), {}, "py_qki_set_data_callback() takes exactly 1 positional argument (2 given)"),
        ((), {"f": len}, "py_qki_set_data_callback() got an unexpected keyword argument 'f'"),
        ((len,), {"pythonf": len}, "py_qki_set_data_callback() got multiple values for keyword argument 'pythonf'"),
    ],
)
def test_set_data_callback_argument_errors(mod, sim, args, kwargs, text):
    before = vars(mod).get("f", "absent")
    with pytest.raises(TypeError) as info:
        mod.py_qki_set_data_callback(*args, **kwargs)
    assert str(info.value) == text
    assert vars(mod).get("f", "absent") is before
    assert sim.calls() == []


# --- delivering events ---

EVENTS = [
    ("bar", b"payload"),
    ("bars", b"\x00binary\xff\x00"),
    ("ba", b""),
    ("bar", b"again"),
    ("", b"empty type"),
    ("事件", b"utf-8 type"),
    ("t" * 100, b"long type"),
]


def test_events_reach_the_handler_in_order_as_str_and_bytes(received, sim):
    for msg_type, payload in EVENTS:
        sim.push_event(msg_type, payload)
    sim.set_status("qki_run", 0)
    assert z_ira.py_qki_run() == 0
    assert received == EVENTS
    assert all(type(t) is str and type(p) is bytes for t, p in received)
    assert sim.pending_events() == 0 and sim.calls() == [("qki_run", ())]


def test_null_payload_of_length_zero_is_empty_bytes(received, sim):
    sim.push_event("empty", None)
    z_ira.py_qki_run()
    assert received == [("empty", b"")]


def test_payloads_are_copies_the_handler_may_keep(received, sim):
    payloads = [bytes([i]) * (i + 1) for i in range(20)]
    for p in payloads:
        sim.push_event("tick", p)
    z_ira.py_qki_run()
    # The SDK's buffers are gone; what the handler kept is intact.
    assert [p for _, p in received] == payloads


def test_is_py2_selects_the_type_of_the_event_type_at_each_event(mod, sim):
    got = []

    def handler(msg_type, payload):
        got.append(msg_type)
        mod.IS_PY2 = 0 if mod.IS_PY2 else [1]  # taken by truth value

    mod.py_qki_set_data_callback(handler)
    for _ in range(3):
        sim.push_event("bar", b"")
    sim.push_event("tick", b"")
    z_ira.py_qki_run()
    assert got == ["bar", b"bar", "bar", b"tick"]


def test_rebinding_f_redirects_the_next_event_without_an_sdk_call(mod, sim):
    got = []

    def second(msg_type, payload):
        got.append(("second", payload))

    def first(msg_type, payload):
        got.append(("first", payload))
        mod.f = second

    mod.py_qki_set_data_callback(first)
    sim.clear_log()
    for payload in (b"1", b"2", b"3"):
        sim.push_event("bar", payload)
    z_ira.py_qki_run()
    assert got == [("first", b"1"), ("second", b"2"), ("second", b"3")]
    mod.f = first
    sim.push_event("bar", b"4")
    z_ira.qki_poll()
    assert got[-1] == ("first", b"4")
    assert [c.name for c in sim.calls()] == ["qki_run", "qki_poll"]


def test_bound_methods_and_callable_objects_as_handlers(mod, sim):
    class Strategy:
        def __init__(self):
            self.got = []

        def on_event(self, msg_type, payload):
            self.got.append((self, msg_type, payload))

        def __call__(self, msg_type, payload):
            self.got.append(("called", msg_type, payload))

    strategy = Strategy()
    mod.py_qki_set_data_callback(strategy.on_event)
    sim.push_event("bar", b"1")
    z_ira.py_qki_run()
    mod.py_qki_set_data_callback(strategy)
    sim.push_event("bar", b"2")
    z_ira.py_qki_run()
    assert strategy.got == [(strategy, "bar", b"1"), ("called", "bar", b"2")]


def test_handler_may_call_bindings_and_stop_the_loop(mod, sim):
    got = []

    def handler(msg_type, payload):
        got.append(payload)
        mod.py_qki_send_msg_to_bus("echo", payload)
        if payload == b"stop":
            assert mod.py_qki_stop() == 0

    mod.py_qki_set_data_callback(handler)
    sim.clear_log()
    for payload in (b"go", b"stop", b"later", b"last"):
        sim.push_event("bar", payload)
    assert z_ira.py_qki_run() == 0
    assert got == [b"go", b"stop"] and sim.pending_events() == 2
    assert sim.calls() == [
        ("qki_run", ()),
        ("qki_send_msg_to_bus", (b"echo", b"go")),
        ("qki_send_msg_to_bus", (b"echo", b"stop")),
        ("qki_stop", ()),
    ]
    # A new run delivers what was left.
    z_ira.py_qki_run()
    assert got[2:] == [b"later", b"last"]


def test_poll_delivers_one_event_per_call(received, sim):
    sim.push_event("bar", b"1")
    sim.push_event("bar", b"2")
    assert [z_ira.qki_poll() for _ in range(3)] == [1, 1, 0]
    assert received == [("bar", b"1"), ("bar", b"2")]


# --- failures inside the bridge ---


def test_failing_handler_is_printed_and_reported_and_the_loop_goes_on(mod, sim, unraisable, printed):
    def handler(msg_type, payload):
        raise ValueError(payload)

    mod.py_qki_set_data_callback(handler)
    for payload in (b"1", b"2", b"3"):
        sim.push_event("bar", payload)
    sim.set_status("qki_run", 0)
    assert z_ira.py_qki_run() == 0
    assert [e.args for e in printed] == [(b"1",), (b"2",), (b"3",)]
    assert [(e, context) for e, context in unraisable] == [(e, "z_ira.callback_wrapper") for e in printed]
    # The traceback leads into the handler.
    assert entries(printed[0])[-1] == "handler"
    assert sim.pending_events() == 0


def test_default_hooks_write_the_traceback_then_the_ignored_exception(mod, sim, capsys, monkeypatch):
    monkeypatch.setattr(sys, "unraisablehook", sys.__unraisablehook__)
    monkeypatch.setattr(sys, "excepthook", sys.__excepthook__)
    for name in ("last_type", "last_value", "last_traceback"):
        monkeypatch.delattr(sys, name, raising=False)

    def handler(msg_type, payload):
        raise ValueError("handler failed on " + msg_type)

    mod.py_qki_set_data_callback(handler)
    sim.push_event("bar", b"")
    z_ira.py_qki_run()
    err = capsys.readouterr().err
    printed_at = err.index("ValueError: handler failed on bar")
    ignored_at = err.index("Exception ignored in: 'z_ira.callback_wrapper'")
    assert printed_at < ignored_at
    assert err.count("ValueError: handler failed on bar") == 2 and err.count("in handler") == 2
    # Printing does not record the exception as the last one.
    assert not hasattr(sys, "last_value")


# Faults that break every event until they are repaired: setup, then the exception each event reports.
BROKEN_STATE = [
    ("handler None", lambda mod: mod.py_qki_set_data_callback(None), TypeError, "'NoneType' object is not callable"),
    ("handler not callable", lambda mod: setattr(mod, "f", 5), TypeError, "'int' object is not callable"),
    (
        "handler takes no arguments",
        lambda mod: setattr(mod, "f", lambda: None),
        TypeError,
        r"takes 0 positional arguments but 2 were given",
    ),
    ("f deleted", lambda mod: delattr(mod, "f"), NameError, "^name 'f' is not defined$"),
    ("IS_PY2 deleted", lambda mod: delattr(mod, "IS_PY2"), NameError, "^name 'IS_PY2' is not defined$"),
    ("IS_PY2 truth test fails", lambda mod: setattr(mod, "IS_PY2", Truthless()), ArithmeticError, "no truth"),
]


@pytest.mark.parametrize("name, breakage, error, text", BROKEN_STATE, ids=[b[0] for b in BROKEN_STATE])
def test_broken_state_fails_each_event_until_repaired(mod, sim, unraisable, printed, name, breakage, error, text):
    got = []

    def handler(msg_type, payload):
        got.append((msg_type, payload))

    mod.py_qki_set_data_callback(handler)
    breakage(mod)
    sim.push_event("bar", b"1")
    sim.push_event("bar", b"2")
    z_ira.py_qki_run()
    assert len(unraisable) == len(printed) == 2
    for (exc, context), shown in zip(unraisable, printed):
        assert isinstance(exc, error) and re.search(text, str(exc))
        assert (type(shown), str(shown)) == (type(exc), str(exc))
        assert context == "z_ira.callback_wrapper"
    # Repaired, the next event is delivered normally.
    mod.IS_PY2 = False
    mod.f = handler
    sim.push_event("bar", b"3")
    z_ira.py_qki_run()
    assert got == [("bar", b"3")] and len(unraisable) == 2


# Faulty single events: the pushed event (type, payload, length), IS_PY2, and the exception it reports.
BAD_EVENTS = [
    ("type not utf-8", (b"\xff\xfe", b"p", None), False, UnicodeDecodeError, "can't decode byte 0xff"),
    ("null payload with a length", (b"bar", None, 16), False, SystemError, ""),
    ("null payload with a length, bytes type", (b"bar", None, 16), True, SystemError, ""),
    ("negative length", (b"bar", b"payload", -1), False, SystemError, "Negative size passed"),
    ("negative length, bytes type", (b"bar", b"payload", -1), True, SystemError, "Negative size passed"),
]


@pytest.mark.parametrize("name, event, is_py2, error, text", BAD_EVENTS, ids=[b[0] for b in BAD_EVENTS])
def test_bad_event_takes_the_failure_path_and_the_next_one_arrives(
    mod, sim, received, unraisable, printed, name, event, is_py2, error, text
):
    mod.IS_PY2 = is_py2
    sim.push_event(*event)
    sim.push_event("bar", b"fine")
    z_ira.py_qki_run()
    ((exc, context),) = unraisable
    assert isinstance(exc, error) and text in str(exc) and context == "z_ira.callback_wrapper"
    assert [(type(e), str(e)) for e in printed] == [(type(exc), str(exc))]
    assert received == [(b"bar" if is_py2 else "bar", b"fine")]


def test_undecodable_type_arrives_as_bytes_under_is_py2(mod, sim, received):
    mod.IS_PY2 = True
    sim.push_event(b"\xff\xfe", b"p")
    z_ira.py_qki_run()
    assert received == [(b"\xff\xfe", b"p")]


def test_handler_deleting_f_fails_only_the_following_events(mod, sim, unraisable, printed):
    got = []

    def handler(msg_type, payload):
        got.append(payload)
        del mod.f

    mod.py_qki_set_data_callback(handler)
    sim.push_event("bar", b"1")
    sim.push_event("bar", b"2")
    z_ira.py_qki_run()
    assert got == [b"1"]
    assert [type(e) for e, _ in unraisable] == [NameError]


def test_events_from_an_sdk_thread_take_the_interpreter_lock(mod, sim):
    threads = []

    def handler(msg_type, payload):
        threads.append((threading.get_ident(), msg_type, payload))

    mod.py_qki_set_data_callback(handler)
    assert sim.deliver_from_thread(b"tick", b"from a thread", 5) == sim.SUCCESS
    assert [(t, p) for _, t, p in threads] == [("tick", b"from a thread")] * 5
    assert {ident for ident, _, _ in threads}.isdisjoint({threading.get_ident()})
    # Back on the loop's own thread nothing changes.
    sim.push_event("bar", b"loop")
    z_ira.py_qki_run()
    assert threads[-1] == (threading.get_ident(), "bar", b"loop")


def test_an_sdk_thread_keeps_its_thread_state_until_it_ends(mod, sim):
    # Thread-local data lives in the thread's state: it carries over from one event to the next only
    # when the state is kept, and is released only when the state is freed with the thread.
    local = threading.local()
    counts, held = [], []

    class Held:
        pass

    def handler(msg_type, payload):
        local.count = getattr(local, "count", 0) + 1
        counts.append(local.count)
        if not hasattr(local, "held"):
            local.held = Held()
            held.append(weakref.ref(local.held))

    mod.py_qki_set_data_callback(handler)
    sim.deliver_from_thread(b"tick", b"x", 5)
    assert counts == [1, 2, 3, 4, 5]
    gc.collect()
    assert [ref() for ref in held] == [None]


def test_failures_on_an_sdk_thread_are_reported_too(mod, sim, unraisable, printed):
    def handler(msg_type, payload):
        raise KeyError(payload)

    mod.py_qki_set_data_callback(handler)
    sim.deliver_from_thread(b"tick", b"x", 3)
    assert [type(e) for e, _ in unraisable] == [KeyError] * 3
    assert {context for _, context in unraisable} == {"z_ira.callback_wrapper"}


def test_system_exit_in_the_handler_ends_the_interpreter(tmp_path):
    script = """
import sys, z_ira, zovor_sim
z_ira.py_qki_set_data_callback(lambda t, p: sys.exit(int(p)))
zovor_sim.push_event("bar", b"3")
z_ira.py_qki_run()
print("the loop went on")
"""
    done = run_python(script)
    assert done.returncode == 3
    assert "the loop went on" not in done.stdout


# --- timers, schedules and subscriptions on the SDK's clock ---

START = int(
    datetime.datetime(2024, 3, 1, 9, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=8))).timestamp() * 1000
)


def test_timer_events(received, sim):
    sim.set_session(START, 5000, 0)
    z_ira.py_qki_set_timer(1000)
    z_ira.py_qki_run()
    assert [t for t, _ in received] == ["timer"] * 5
    assert [json.loads(p)["now"] for _, p in received] == [START + 1000 * k for k in range(1, 6)]


def test_user_timer_events_until_stopped_from_the_handler(mod, sim):
    got = []

    def handler(msg_type, payload):
        got.append((msg_type, json.loads(payload)))
        if len(got) == 2:
            mod.py_qki_user_timer_stop(got[0][1]["timer_id"])

    mod.py_qki_set_data_callback(handler)
    sim.set_session(START, 60000, 0)
    timer_id = z_ira.py_qki_user_timer(2000, 500)
    z_ira.py_qki_run()
    assert got == [
        ("user_timer", {"timer_id": timer_id, "now": START + 500}),
        ("user_timer", {"timer_id": timer_id, "now": START + 2500}),
    ]
    assert sim.calls_to("qki_user_timer_stop") == [("qki_user_timer_stop", (timer_id,))]


def test_schedule_events(received, sim):
    sim.set_session(START, 3600000, 0)
    assert z_ira.py_qki_schedule("1d", "09:31:00") == sim.SUCCESS
    z_ira.py_qki_run()
    assert [(t, json.loads(p)) for t, p in received] == [
        ("schedule", {"rule": "1d 09:31:00", "now": "2024-03-01 09:31:00"})
    ]


def test_subscriptions_produce_market_data_until_unsubscribed(received, sim):
    sim.set_session(START, 10 * 60000, 3)
    assert z_ira.py_qki_subscribe(b"SHSE.600000,SZSE.000001", b"60s", False) == sim.SUCCESS
    assert z_ira.py_qki_subscribe("SHSE.600001", "tick", False) == sim.SUCCESS
    assert z_ira.py_qki_unsubscribe("SZSE.000001", "60s") == sim.SUCCESS
    z_ira.py_qki_run()
    seen = sorted({(t, json.loads(p)["symbol"]) for t, p in received})
    assert seen == [("bar", "SHSE.600000"), ("tick", "SHSE.600001")]
    assert len(received) == 6


def test_subscribe_can_replace_earlier_subscriptions(received, sim):
    sim.set_session(START, 10 * 60000, 2)
    z_ira.py_qki_subscribe(b"SHSE.600000", b"60s", False)
    z_ira.py_qki_subscribe(b"SZSE.000001", b"60s", True)
    z_ira.py_qki_run()
    assert {json.loads(p)["symbol"] for _, p in received} == {"SZSE.000001"}
