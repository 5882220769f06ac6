"""The implementations side by side, each loaded on demand into one uniform namespace.

Every implementation exposes the same names: rr (py_qki_history_bars_pb: success, 64-byte response),
rr_fail (py_qki_history_ticks_pb: failure status), big (py_qki_get_instruments: 16 MiB response),
place_order (an adapted binding), set_backtest_config (adapted, twelve parameters), set_data_callback,
run (qki_run), and the record classes Bar and Obj (None where an implementation has none yet; the
floor's one-slot type for both in the floor).

All of them call the one no-op zovor.so of the bench build; load() refuses to go on if the process
mapped any other zovor.so (the simulated SDK found through z_ira's RUNPATH, for instance).
"""

import ctypes
import os
import sys
import types

IMPLS = ("floor", "z_ira", "cython", "nanobind", "ctypes")
LABELS = {"floor": "floor", "z_ira": "z_ira", "cython": "Cython", "nanobind": "nanobind", "ctypes": "ctypes"}

NOOP_PATH = os.environ.get("ZOVOR_NOOP", "")

# The operands every implementation gets.
REQ = bytes(range(48, 48 + 64))  # 64-byte ASCII request
REQ_STR = REQ.decode("ascii")  # the same as str, for the adapter
BIG_REQ = b"instruments"
BACKTEST = dict(
    start_time=b"2024-01-02 09:30:00",
    end_time=b"2024-12-31 15:00:00",
    initial_cash=1000000.0,
    transaction_ratio=1.0,
    commission_ratio=0.0003,
    commission_unit=5.0,
    slippage_ratio=0.0001,
    option_float_margin_ratio1=0.2,
    option_float_margin_ratio2=0.4,
    adjust=1,
    match_mode=0,
    check_cache=1,
)
BAR_DATA = {
    "symbol": "SHSE.600000",
    "eob": 1704180600,
    "bob": 1704180540,
    "open": 10.01,
    "close": 10.05,
    "high": 10.08,
    "low": 9.99,
    "volume": 125400,
    "amount": 1260270.0,
    "pre_close": 10.0,
    "position": 0,
    "frequency": "60s",
    "receive_local_time": 1704180600.12,
}


def h(t, p):
    pass


_noop = None


def noop():
    """The no-op SDK's control functions (through ctypes.CDLL, which releases the interpreter lock)."""
    global _noop
    if _noop is None:
        lib = ctypes.CDLL(NOOP_PATH or "zovor.so")
        for name, res in (
            ("noop_last_request", ctypes.c_void_p),
            ("noop_response64", ctypes.c_void_p),
            ("noop_big_response", ctypes.c_void_p),
            ("noop_backtest_check", ctypes.c_double),
            ("noop_events_delivered", ctypes.c_longlong),
        ):
            getattr(lib, name).restype = res
        _noop = lib
    return _noop


def check_sdk():
    """Exactly one zovor.so is mapped, and it is the no-op build."""
    with open("/proc/self/maps") as maps:
        paths = {
            line.split(None, 5)[5].strip()
            for line in maps
            if line.rstrip().endswith("zovor.so") and len(line.split(None, 5)) == 6
        }
    want = os.path.realpath(NOOP_PATH) if NOOP_PATH else None
    if len(paths) != 1 or (want and os.path.realpath(paths.pop()) != want):
        sys.exit(
            f"benchmark: the process maps {sorted(paths)} as zovor.so, not only the no-op SDK {want}; "
            "run through bench/run.py (it sets LD_LIBRARY_PATH)"
        )


def _bindings(ns, m, records=None):
    """The operations every implementation but the floor names as z_ira does."""
    ns.rr, ns.rr_fail, ns.big = m.py_qki_history_bars_pb, m.py_qki_history_ticks_pb, m.py_qki_get_instruments
    ns.place_order, ns.set_backtest_config = m.py_qki_place_order, m.py_qki_set_backtest_config
    ns.set_data_callback, ns.run = m.py_qki_set_data_callback, m.py_qki_run
    records = records or m
    ns.Bar, ns.Obj = getattr(records, "BarLikeDict2", None), getattr(records, "ObjectLikeDict2", None)
    ns.module = m


def _load(name):
    ns = types.SimpleNamespace(name=name, Bar=None, Obj=None)
    if name == "floor":
        import _floor as m

        ns.rr, ns.rr_fail, ns.big = m.history_bars_pb, m.history_ticks_pb, m.get_instruments
        ns.place_order, ns.set_backtest_config = m.place_order, m.set_backtest_config
        ns.set_data_callback, ns.run = m.set_data_callback, m.run
        ns.memcpy16 = m.memcpy16
        ns.Bar = ns.Obj = m.Slot1  # the record floor: one slot, read as a record reads its mapping
        ns.module = m
    elif name == "z_ira":
        import z_ira as m

        want = os.environ.get("BENCH_ZIRA_BUILD")
        if want and os.path.dirname(os.path.realpath(m.__file__)) != os.path.realpath(want):
            sys.exit(f"benchmark: imported z_ira from {m.__file__}, not from the build {want}")
        _bindings(ns, m)
    elif name == "cython":
        import cy_records
        import cy_sdk as m

        _bindings(ns, m, cy_records)
    elif name == "nanobind":
        import nb_impl as m

        _bindings(ns, m)
    elif name == "ctypes":
        import ct_impl as m

        _bindings(ns, m)
    else:
        raise KeyError(name)
    check_sdk()
    lib = noop()
    ns.set_events = lib.noop_set_events
    ns.run_thread = lib.noop_run_thread  # ctypes.CDLL: the interpreter lock is released for the call
    return ns


_cache = {}


def load(name):
    if name not in _cache:
        _cache[name] = _load(name)
    return _cache[name]


def available(name):
    try:
        load(name)
        return True
    except ImportError:
        return False


def verify(name):
    """Checks that an implementation does what the benchmark times; returns a list of problems."""
    ns = load(name)
    lib = noop()
    problems = []
    resp = ctypes.string_at(lib.noop_response64(), 64)

    def expect(what, got, want):
        if got != want:
            problems.append(f"{what}: got {got!r:.80}, want {want!r:.80}")

    expect("rr(req)", ns.rr(REQ), (0, resp))
    if lib.noop_last_request() != id(REQ) + sys.getsizeof(b"") - 1:
        problems.append("rr(req): the SDK did not get the request's own storage")
    expect("rr(req=req)", ns.rr(req=REQ), (0, resp))
    expect("rr_fail(req)", ns.rr_fail(REQ), (7, None))
    expect("place_order(bytes)", ns.place_order(REQ), (0, resp))
    expect("place_order(str)", ns.place_order(REQ_STR), (0, resp))
    expect("place_order(str) request", ctypes.string_at(lib.noop_last_request(), 64), REQ)
    status, big = ns.big(BIG_REQ)
    expect(
        "big response",
        (status, len(big), big[:4096] == ctypes.string_at(lib.noop_big_response(), 4096)),
        (0, 16 << 20, True),
    )
    b = BACKTEST
    expect("set_backtest_config", ns.set_backtest_config(**b), 0)
    want = (
        b["start_time"][0]
        + 2.0 * b["end_time"][0]
        + 3 * b["initial_cash"]
        + 4 * b["transaction_ratio"]
        + 5 * b["commission_ratio"]
        + 6 * b["commission_unit"]
        + 7 * b["slippage_ratio"]
        + 8 * b["option_float_margin_ratio1"]
        + 9 * b["option_float_margin_ratio2"]
        + 10.0 * b["adjust"]
        + 11.0 * b["match_mode"]
        + 12.0 * b["check_cache"]
    )
    expect("set_backtest_config arguments", lib.noop_backtest_check(), want)
    seen = []
    ns.set_data_callback(lambda t, p: seen.append((t, p)))
    ns.set_events(3)
    ns.run()
    lib.noop_run_thread(2)
    payload = bytes((ord("a") + i % 26) for i in range(64))
    expect("events", seen, [("bar", payload)] * 5)
    ns.set_events(0)
    if ns.Bar is not None:
        d = dict(BAR_DATA)
        bar, rec = ns.Bar(d), ns.Obj(d)
        expect("bar.close", bar.close, d["close"])
        expect("rec['open']", rec["open"], d["open"])
        expect("rec['foo']", rec["foo"], None)
        expect("rec.foo", rec.foo, None)
        expect("'volume' in bar", "volume" in bar, True)
        expect("'foo' in bar", "foo" in bar, False)
    return problems


if __name__ == "__main__":
    bad = 0
    for impl in IMPLS:
        if not available(impl):
            print(f"{impl}: not built")
            continue
        p = verify(impl)
        print(f"{impl}: {'ok' if not p else '; '.join(p)}")
        bad += bool(p)
    sys.exit(1 if bad else 0)
