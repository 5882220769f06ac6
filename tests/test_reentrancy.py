"""Faults and re-entrancy: every broken SDK promise the simulated SDK can stage, handlers that call
back into the module or pull the rug from under the run loop for 100,000 events, Python threads
calling bindings while the loop runs, and events from a thread the SDK started itself."""

import functools
import gc
import importlib
import sys
import threading

import pytest
from shapes import BINDINGS, PAIR, SHAPED, TEXT_RESULT, member_names, sample_args

EVENTS = 100_000
WAIT = 60  # seconds a thread waits for another before the test gives up on it


@pytest.fixture
def reports(monkeypatch):
    """Failed events: what was printed through sys.excepthook and what was reported as unraisable."""
    got = {"printed": [], "unraisable": []}
    monkeypatch.setattr(sys, "excepthook", lambda t, v, tb: got["printed"].append(v))
    monkeypatch.setattr(sys, "unraisablehook", lambda u: got["unraisable"].append((u.exc_value, u.object)))
    return got


def push(sim, count, payload=b"payload"):
    for i in range(count):
        sim.push_event(b"tick", payload + str(i).encode())


# --- broken SDK promises ---


def pair_bindings(mod):
    """Every binding that returns a result pair, with arguments it accepts."""
    rows = [(name, (b"req",)) for name in member_names(mod)]
    return rows + [(s.name, sample_args(s)) for s in SHAPED if s.result == PAIR]


def sdk_function(sim, func, args):
    """The SDK function a binding calls, read from the log of one call."""
    sim.clear_log()
    func(*args)
    (call,) = sim.calls()
    sim.clear_log()
    return call.name


@pytest.mark.parametrize(
    "data, length", [(None, 16), (b"abc", -1), (None, -1)], ids=["null buffer", "negative length", "null and negative"]
)
def test_broken_response_after_success_raises_for_every_pair_binding(mod, sim, data, length):
    for name, args in pair_bindings(mod):
        func = getattr(mod, name)
        fn = sdk_function(sim, func, args)
        sim.set_response(fn, data, length)
        with pytest.raises(SystemError):
            func(*args)
        # The SDK was called once; its result is lost, never read through.
        assert [c.name for c in sim.calls()] == [fn], name
        sim.set_status(fn, 1001)
        assert func(*args) == (1001, None), name


def test_null_buffer_of_length_zero_is_an_empty_response_for_every_pair_binding(mod, sim):
    for name, args in pair_bindings(mod):
        func = getattr(mod, name)
        sim.set_response(sdk_function(sim, func, args), None, 0)
        assert func(*args) == (0, b""), name


TEXT_BINDINGS = [s for s in BINDINGS if s.result == TEXT_RESULT]


@pytest.mark.parametrize("shape", TEXT_BINDINGS, ids=lambda s: s.name)
def test_null_string_result_is_empty_bytes(mod, sim, shape):
    sim.set_text(shape.sdk, None)
    assert getattr(mod, shape.name)(*sample_args(shape)) == b""
    assert [c.name for c in sim.calls()] == [shape.sdk]


def test_null_address_after_success_is_none(mod, sim):
    sim.set_text("qki_get_serv_addr", None)
    assert mod.py_qki_get_serv_addr(b"md") is None
    assert sim.calls() == [("qki_get_serv_addr", (b"md",))]


def test_status_check_with_a_null_error_text_logs_an_empty_text(mod, sim):
    lines = []
    mod.qksdklogger = type("Log", (), {"debug": staticmethod(lines.append)})
    sim.set_text("qki_strerror", None)
    assert mod.c_status_fail(1001, "qki_run") is True
    assert lines == ["invoke c fun=qki_run error code=1001, error info="]


BROKEN_EVENTS = [
    ((b"\xff\xfe", b"p"), UnicodeDecodeError),
    ((b"tick", None, 16), SystemError),
    ((b"tick", b"payload", -1), SystemError),
    ((b"tick", None, -5), SystemError),
]


@pytest.mark.parametrize("is_py2", [False, True], ids=["str types", "bytes types"])
def test_broken_events_are_reported_and_the_loop_goes_on(mod, sim, reports, is_py2):
    got = []
    mod.IS_PY2 = is_py2
    mod.py_qki_set_data_callback(lambda t, p: got.append(p))
    for event, _ in BROKEN_EVENTS:
        sim.push_event(*event)
        sim.push_event(b"tick", b"next")
    mod.py_qki_run()
    expected = [exc for (event, exc) in BROKEN_EVENTS if not (is_py2 and exc is UnicodeDecodeError)]
    assert [type(e) for e, _ in reports["unraisable"]] == expected
    assert [type(e) for e in reports["printed"]] == expected
    assert {ctx for _, ctx in reports["unraisable"]} == {"z_ira.callback_wrapper"}
    assert got.count(b"next") == len(BROKEN_EVENTS)


class Mover:
    """A value whose conversion moves the start of a bytearray given earlier in the same call."""

    def __init__(self, victim, value):
        self.victim, self.value = victim, value

    def move(self):
        del self.victim[:4]  # the bytearray's storage now starts four bytes further on
        return self.value

    def __bool__(self):
        return self.move()

    def __float__(self):
        return self.move()

    def __int__(self):
        return self.move()


CONFIG = (b"2026-01-05", b"2026-01-09", 1e6, 1.0, 0.0, 0.0, 0.0, 0.2, 0.4, 1, 0, 1)
REORDER = (b"SHSE.600000", 10.5, 100, 1, 1, 1, 3, 5, 1000, 100, b"acct")

# binding, its arguments with the bytearray at `at` and the mover at `mover`, the SDK function, and
# where the bytearray lands among the SDK's arguments.
LATER_CONVERSIONS = [
    ("py_qki_subscribe", (None, b"1m", None), 0, 2, True, "qki_subscribe", 0),
    ("py_qki_current", (None, b"price", None), 0, 2, True, "qki_current_pb", 0),
    ("py_qki_set_bus_secure", (1, None, b"cert", b"key", None), 1, 4, True, "qki_set_bus_secure", 1),
    ("qki_set_bus_secure", (1, None, b"cert", b"key", None), 1, 4, True, "qki_set_bus_secure", 1),
    ("py_qki_set_backtest_config", CONFIG, 0, 2, 1e6, "qki_set_backtest_config", 0),
    ("py_qki_set_backtest_config", CONFIG, 1, 9, 1, "qki_set_backtest_config", 1),
    ("py_qki_smart_reorder", REORDER, 0, 1, 10.5, "qki_smart_reorder", 0),
    ("py_qki_smart_reorder", REORDER, 10, 9, 100, "qki_smart_reorder", 10),
]


@pytest.mark.parametrize(
    "name, args, at, mover, value, fn, position", LATER_CONVERSIONS, ids=[f"{r[0]}-{r[2]}" for r in LATER_CONVERSIONS]
)
def test_sdk_reads_a_bytearray_as_it_is_when_called(mod, sim, name, args, at, mover, value, fn, position):
    # Converting a later argument runs Python code that may move or reallocate the storage of a
    # bytearray converted before it; the SDK must be given the storage as it is at the call, never
    # a pointer into the old one.
    # Dropping a short prefix moves the start within the same allocation (no use of freed memory even
    # when the bug is there); growing it instead would move it elsewhere and free the old storage.
    victim = bytearray(b"OLD." + b"NEW" * 10)
    args = list(args)
    args[at], args[mover] = victim, Mover(victim, value)
    getattr(mod, name)(*args)
    assert victim == b"NEW" * 10
    assert sim.calls_to(fn)[0].args[position] == b"NEW" * 10


# --- handlers that re-enter the module, over many events ---


def test_handler_calling_bindings_on_every_event(mod, sim):
    def handler(msg_type, payload):
        assert mod.py_qki_place_order(payload) == (0, b"ack")
        assert mod.py_qki_send_msg_to_bus("orders", payload) == 0

    sim.set_response("qki_place_order_pb", b"ack")
    mod.py_qki_set_data_callback(handler)
    push(sim, EVENTS)
    sim.clear_log()
    assert mod.py_qki_run() == 0
    calls = sim.calls()
    assert calls[0].name == "qki_run"
    orders, messages = calls[1::2], calls[2::2]
    assert [c.args[0].data for c in orders] == [b"payload%d" % i for i in range(EVENTS)]
    assert [c.args for c in messages] == [(b"orders", b"payload%d" % i) for i in range(EVENTS)]
    assert sim.pending_events() == 0


def test_handler_rebinding_f_redirects_every_next_event(mod, sim):
    seen = {"a": 0, "b": 0}

    def a(msg_type, payload):
        seen["a"] += 1
        mod.f = b

    def b(msg_type, payload):
        seen["b"] += 1
        mod.f = a

    mod.py_qki_set_data_callback(a)
    push(sim, EVENTS)
    mod.py_qki_run()
    assert seen == {"a": EVENTS // 2, "b": EVENTS // 2}


def test_handler_deleting_f_loses_the_next_event_only(mod, sim, monkeypatch):
    handled, lost = [], []

    def handler(msg_type, payload):
        handled.append(payload)
        del mod.f

    def restore(unraisable):
        lost.append(type(unraisable.exc_value))
        mod.f = handler

    monkeypatch.setattr(sys, "excepthook", lambda *a: None)
    monkeypatch.setattr(sys, "unraisablehook", restore)
    mod.py_qki_set_data_callback(handler)
    push(sim, EVENTS)
    mod.py_qki_run()
    assert handled == [b"payload%d" % i for i in range(0, EVENTS, 2)]
    assert lost == [NameError] * (EVENTS // 2)


def test_handler_installing_a_new_handler_on_every_event(mod, sim):
    count = [0]

    def handler(msg_type, payload):
        count[0] += 1
        mod.py_qki_set_data_callback(lambda t, p: handler(t, p))

    mod.py_qki_set_data_callback(handler)
    push(sim, EVENTS)
    sim.clear_log()
    mod.py_qki_run()
    assert count[0] == EVENTS
    assert len(sim.calls_to("qki_set_event_callback_pb")) == EVENTS


def test_handler_stopping_the_loop_on_every_event(mod, sim):
    got = []

    def handler(msg_type, payload):
        got.append(payload)
        assert mod.py_qki_stop() == 0

    mod.py_qki_set_data_callback(handler)
    push(sim, EVENTS)
    runs = 0
    while sim.pending_events():
        mod.py_qki_run()
        runs += 1
    assert runs == EVENTS
    assert got == [b"payload%d" % i for i in range(EVENTS)]


def test_handler_raising_on_every_event_never_ends_the_loop(mod, sim, reports):
    class Refused(Exception):
        pass

    def handler(msg_type, payload):
        raise Refused(payload)

    mod.py_qki_set_data_callback(handler)
    push(sim, EVENTS)
    assert mod.py_qki_run() == 0
    assert sim.pending_events() == 0
    assert [e.args[0] for e in reports["printed"]] == [b"payload%d" % i for i in range(EVENTS)]
    assert all(type(e) is Refused and ctx == "z_ira.callback_wrapper" for e, ctx in reports["unraisable"])
    assert len(reports["unraisable"]) == EVENTS


# --- threads ---


@pytest.fixture
def eager_switching():
    """Threads take turns as often as the interpreter allows."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


def start_threads(*targets):
    threads = [threading.Thread(target=target, daemon=True) for target in targets]
    for t in threads:
        t.start()
    return threads


def join_threads(threads):
    for t in threads:
        t.join(WAIT)
    assert not any(t.is_alive() for t in threads)


def test_python_threads_call_bindings_while_the_loop_runs(mod, sim, eager_switching):
    workers, calls_each, events = 3, 3000, 20_000
    handled, failures = [], []
    # The workers start calling once the loop has delivered its first event, and its last event waits
    # for them to finish: every call they make is made while the loop thread is inside the SDK.
    started = threading.Barrier(workers + 1, timeout=WAIT)
    finished = threading.Semaphore(0)

    def handler(msg_type, payload):
        if len(handled) == events - 1 and not all(finished.acquire(timeout=WAIT) for _ in range(workers)):
            failures.append("a worker did not finish while the loop ran")
        handled.append(mod.py_qki_history_bars_pb(payload))
        if len(handled) == 1:
            try:
                started.wait()
            except threading.BrokenBarrierError as e:
                failures.append(e)

    def worker(n):
        try:
            started.wait()
            for i in range(calls_each):
                request = b"worker%d-%d" % (n, i)
                assert mod.py_qki_get_cash(request) == (0, b"")
                assert mod.py_qki_set_token(f"w{n}") == 0
        except BaseException as e:  # reported to the main thread
            failures.append(e)
        finally:
            finished.release()

    mod.py_qki_set_data_callback(handler)
    push(sim, events)
    sim.clear_log()
    threads = start_threads(*(functools.partial(worker, n) for n in range(workers)))
    assert mod.py_qki_run() == 0
    join_threads(threads)
    assert failures == []
    assert handled == [(0, b"")] * events
    calls = sim.calls()
    bars = [i for i, c in enumerate(calls) if c.name == "qki_history_bars_pb"]
    assert [calls[i].args[0].data for i in bars] == [b"payload%d" % i for i in range(events)]
    cash = [c for c in calls if c.name == "qki_get_cash_pb"]
    for n in range(workers):
        assert [c.args[0].data for c in cash if c.args[0].data.startswith(b"worker%d-" % n)] == [
            b"worker%d-%d" % (n, i) for i in range(calls_each)
        ]
    assert len(sim.calls_to("qki_set_token")) == workers * calls_each
    # Every call of the workers lies between the loop's first and last events.
    assert [c.name for c in calls[: bars[0]]] == ["qki_run"] and calls[bars[-1] + 1 :] == []


def test_events_from_a_thread_the_sdk_started(mod, sim, reports):
    count = 10_000
    got = []

    def handler(msg_type, payload):
        got.append((threading.get_ident(), msg_type, payload))
        mod.py_qki_send_msg_to_bus(b"seen", payload)

    mod.py_qki_set_data_callback(handler)
    sim.clear_log()
    assert sim.deliver_from_thread(b"quote", b"p\0q", count) == 0
    assert len(got) == count
    assert {(t, p) for _, t, p in got} == {("quote", b"p\0q")}
    assert len({ident for ident, _, _ in got}) == 1 and got[0][0] != threading.get_ident()
    assert sim.calls() == [("qki_send_msg_to_bus", (b"seen", b"p"))] * count
    assert reports == {"printed": [], "unraisable": []}


def test_failing_events_from_a_thread_the_sdk_started_are_reported(mod, sim, reports):
    def handler(msg_type, payload):
        raise LookupError(payload)

    mod.py_qki_set_data_callback(handler)
    assert sim.deliver_from_thread(b"quote", b"x", 1000) == 0
    assert [type(e) for e in reports["printed"]] == [LookupError] * 1000
    assert [(type(e), ctx) for e, ctx in reports["unraisable"]] == [(LookupError, "z_ira.callback_wrapper")] * 1000


def test_sdk_thread_and_python_threads_and_the_loop_at_once(mod, sim, eager_switching):
    seen, failures = [], []
    loop_thread, delivering = threading.get_ident(), set()
    # Once the loop is inside its first event, the SDK thread's first event and a Python thread each
    # call a binding, then all three meet: both calls were made while the loop was inside the SDK.
    running = threading.Event()
    met = threading.Barrier(3, timeout=WAIT)

    def meet():
        try:
            met.wait()
        except threading.BrokenBarrierError as e:
            failures.append(e)

    def handler(msg_type, payload):
        seen.append(mod.py_qki_strerror(1001))
        if threading.get_ident() not in delivering:
            delivering.add(threading.get_ident())
            if threading.get_ident() == loop_thread:
                running.set()
            meet()

    mod.py_qki_set_data_callback(handler)
    push(sim, 5000)
    done = threading.Event()

    def python_thread():
        running.wait(WAIT)
        mod.py_qki_get_cash(b"c")
        meet()
        while not done.is_set():
            mod.py_qki_get_cash(b"c")

    def sdk_thread():
        running.wait(WAIT)
        sim.deliver_from_thread(b"tick", b"x", 5000)

    threads = start_threads(python_thread, sdk_thread)
    mod.py_qki_run()
    threads[1].join(WAIT)
    done.set()
    join_threads(threads)
    assert failures == []
    assert len(delivering) == 2 and loop_thread in delivering
    assert seen == [b"invalid argument"] * 10_000


# --- the module frame ---


def test_importing_again_keeps_no_memory():
    # Removing the module from sys.modules and importing it again gives back the same object; doing
    # it over and over must not grow the interpreter's memory.
    def reimport():
        del sys.modules["z_ira"]
        importlib.import_module("z_ira")

    for _ in range(10):
        reimport()
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(2000):
        reimport()
    gc.collect()
    # A block kept per import would show as 2000; the import system's own caches account for
    # up to a couple of hundred.
    assert sys.getallocatedblocks() - before < 500
