"""Events from every kind of thread, in the main interpreter and in a sub-interpreter that imported the
module first, each case in a process of its own with a time limit: the process never crashes, hangs or
ends silently, and every event is delivered or reported."""

import sys
import textwrap

import pytest
from child import SUBINTERPRETERS, run_python

N = 40

# How the events arrive: (script that delivers N events, whether the thread holds the lock).
THREADS = {
    "run loop": """
        for _ in range(N):
            sim.push_event("bar", b"x")
        z_ira.py_qki_run()
    """,
    "SDK thread, host waits": """
        sim.deliver_from_thread(b"bar", b"x", N)
    """,
    "SDK threads, host does not wait": """
        sim.start_delivering(b"bar", b"x", N // 2, 2)
        deadline = time.monotonic() + 30
        while (len(delivered) < N or len(reported) < expected_reports) and time.monotonic() < deadline:
            time.sleep(0.001)
        # The last handler may still be returning: the threads have left the interpreter once joined.
        sim.join_delivering()
    """,
    "Python thread without the lock": """
        # Threads that call into the SDK without the lock and get their events there, then end.
        for _ in range(2):
            t = threading.Thread(target=sim.deliver_here, args=(b"bar", b"x", N // 2))
            t.start()
            t.join()
    """,
    "main thread without the lock": """
        sim.deliver_here(b"bar", b"x", N)
    """,
}

# What the handler does with each event; it prints "event" first, so that every call shows.
HANDLERS = {
    "returns": "pass",
    "raises": "raise ValueError('from the handler')",
    "raises SystemExit": "sys.exit(7)",
    "re-enters the module": """
        assert z_ira.py_qki_strerror(1001) == b"invalid argument"
        assert z_ira.BarLikeDict2({"close": 1.5}).close == 1.5
        z_ira.py_qki_get_accounts()
    """,
    "rebinds f": "z_ira.f = handler",
}

SCRIPT = """
import sys, threading, time
import z_ira, zovor_sim as sim
N = {n}
expected_reports = {expected_reports}
delivered, reported = [], []
def say(line):  # one write per line: lines from several threads never interleave
    sys.stdout.write(line + chr(10))
    sys.stdout.flush()
def on_unraisable(report):
    reported.append(report)
    say("reported " + type(report.exc_value).__name__)
sys.unraisablehook = on_unraisable
def handler(msg_type, payload):
    delivered.append(msg_type)
    say("event " + str(threading.get_ident() == main))
{handler}
main = threading.get_ident()
z_ira.py_qki_set_data_callback(handler)
{thread}
print("done", len(delivered), len(reported), flush=True)
"""

# The same script run in a sub-interpreter, the first to import the module. Like any thread inside it,
# the SDK's threads must have left it before it can be destroyed: the host stops their delivery first.
IN_SUBINTERPRETER = (
    SUBINTERPRETERS
    + """
import ctypes, os
interp = new_interpreter()
failure = run_in(interp, THE_SCRIPT)
if failure:  # one write: the SDK's threads may still be printing
    os.write(1, f"sub-interpreter raised {failure}\\n".encode())
ctypes.CDLL("zovor.so", mode=os.RTLD_NOLOAD).zsim_join_delivering()
destroy_interpreter(interp)
print("destroyed", flush=True)
"""
)


def script_for(thread, handler, subinterpreter):
    body = textwrap.indent(textwrap.dedent(HANDLERS[handler]).strip(), "    ")
    if handler == "rebinds f":
        body = "    def again(msg_type, payload):\n        handler(msg_type, payload)\n    z_ira.f = again"
    script = SCRIPT.format(
        n=N,
        handler=body,
        expected_reports=N if handler == "raises" else 0,
        thread=textwrap.dedent(THREADS[thread]).strip(),
    )
    return IN_SUBINTERPRETER.replace("THE_SCRIPT", repr(script)) if subinterpreter else script


def outcome(done):
    lines = done.stdout.splitlines()
    events = [line for line in lines if line.startswith("event")]
    reports = [line for line in lines if line.startswith("reported")]
    return done.returncode, len(events), reports, lines


# 3.11's sub-interpreters refuse threads of the threading module; the main thread stands in.
CASES = [
    (thread, handler, sub)
    for sub in (False, True)
    for thread in THREADS
    for handler in HANDLERS
    if not (sub and thread == "Python thread without the lock")
]


@pytest.mark.parametrize(
    "thread, handler, subinterpreter",
    CASES,
    ids=[f"{t}-{h}-{'sub-interpreter' if s else 'main interpreter'}" for t, h, s in CASES],
)
def test_every_event_is_delivered_or_reported(thread, handler, subinterpreter):
    done = run_python(script_for(thread, handler, subinterpreter))
    status, events, reports, lines = outcome(done)
    context = done.stdout[-2000:] + done.stderr[-3000:]
    on_loop = thread == "run loop"
    if handler == "raises SystemExit":
        # On the loop's thread the interpreter ends at once, as any SystemExit given to its error
        # printing does. Elsewhere the request reaches the main thread, raised there as a signal's
        # exception would be, and the thread that delivered goes back to the SDK.
        if on_loop:
            assert (status, events) == (7, 1), context
        elif subinterpreter and sys.version_info < (3, 12):
            # 3.11 raises a pending call's exception in the interpreter it was made in: the
            # sub-interpreter's main thread, whose code then ends.
            assert status == 0 and "sub-interpreter raised SystemExit: 7" in lines, context
            assert "destroyed" in lines and "done" not in done.stdout and 1 <= events <= N, context
        elif subinterpreter:
            # 3.12 raises it in the main interpreter's main thread, as it does a signal's, once the
            # sub-interpreter's code has given control back: the process ends with that status.
            assert status == 7 and 1 <= events <= N, context
        else:
            assert status == 7 and 1 <= events <= N and "done" not in done.stdout, context
        # The host's main thread takes the request once the SDK gives it back control: after all the
        # events of a delivery it waits for.
        if "host waits" in thread or "main thread" in thread:
            assert events == N, context
        if "Python thread" in thread:
            assert events == N // 2, context
        assert reports == [], context
        return
    assert status == 0, context
    assert lines[-1 if not subinterpreter else -2] == f"done {N} {N if handler == 'raises' else 0}", context
    assert events == N, context
    assert reports == (["reported ValueError"] * N if handler == "raises" else []), context
    if subinterpreter:
        assert lines[-1] == "destroyed", context
    # Events run on the thread the SDK called the bridge on.
    on_main = [line == "event True" for line in lines if line.startswith("event")]
    assert all(on_main) if on_loop or "main thread" in thread else not any(on_main), context


# --- the process's end ---


@pytest.mark.parametrize(
    "ending, status",
    [
        ("pass", 0),
        ("sys.exit(3)", 3),
        ("raise SystemExit('text')", 1),
    ],
)
@pytest.mark.parametrize(
    "sdk",
    [
        "sim.start_delivering(b'bar', b'x', 200_000, 2)  # still delivering while the interpreter ends",
        # Threads that end, and free the thread states kept for them, while the interpreter ends.
        "for _ in range(20): sim.start_delivering(b'bar', b'x', 2, 50)",
        "sim.deliver_at_exit(b'bar', b'x', 1000)  # delivering once it has ended",
    ],
)
def test_events_while_and_after_the_interpreter_ends_are_dropped(sdk, ending, status):
    done = run_python(f"""
        import sys, z_ira, zovor_sim as sim
        z_ira.py_qki_set_data_callback(lambda t, p: None)
        {sdk}
        {ending}
    """)
    assert done.returncode == status, done.stderr[-3000:]
    assert "Fatal Python error" not in done.stderr


def test_a_thread_state_made_by_the_bridge_is_freed_when_its_thread_ends():
    # Thread-local data lives in the thread's state: released when the bridge frees the state.
    done = run_python("""
        import gc, threading, weakref, z_ira, zovor_sim as sim
        local = threading.local()
        class Held:
            pass
        refs = []
        def handler(t, p):
            if not hasattr(local, "held"):
                local.held = Held()
                refs.append(weakref.ref(local.held))
        z_ira.py_qki_set_data_callback(handler)
        for _ in range(3):
            sim.deliver_from_thread(b"bar", b"x", 10)
        gc.collect()
        print(len(refs), [r() for r in refs])
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "3 [None, None, None]"


def test_a_repeated_subscription_adds_no_second_source(sim, mod):
    events = []
    sim.set_session(1767576600000, 5 * 60_000, 5)
    mod.py_qki_set_data_callback(lambda t, p: events.append(t))
    for _ in range(3):
        mod.py_qki_subscribe(b"SHSE.600000", b"60s", False)
    mod.py_qki_subscribe(b"SHSE.600000,SZSE.000001", b"60s", False)
    mod.py_qki_run()
    assert events.count("bar") == 10  # five bars of each symbol, once each
