"""The timed benchmarks, run by pyperf (calibration, worker processes, statistics).

Run it through bench/run.py, which builds everything, points the process at the no-op SDK and prints
the table; run directly it is an ordinary pyperf script:

    LD_LIBRARY_PATH=build-bench/X.Y/bench ZOVOR_NOOP=build-bench/X.Y/bench/zovor.so \
    PYTHONPATH=host:build-bench/X.Y/zira:build-bench/X.Y/bench:bench \
    python3 bench/suite.py --inherit-environ LD_LIBRARY_PATH,ZOVOR_NOOP -o out.json

Each benchmark is one (row, implementation) pair named "row/impl". Its timing function runs the row's
statement `unroll` times per loop iteration in a function compiled for it, so the interpreter's own loop
costs little; that little is measured by the row "loop" and subtracted by run.py. pyperf's values are
then the seconds per operation (inner_loops = operations per loop iteration).
"""

import time

import impls

N_EVENTS = 1000  # events per qki_run call
N_THREAD_EVENTS = 2000  # events per native-thread delivery (one new thread each)
UNROLL = 10


class Row:
    def __init__(self, key, label, stmt, setup, *, unroll=UNROLL, per_stmt=1, only=None, kind="time"):
        self.key, self.label, self.stmt, self.setup = key, label, stmt, setup
        self.unroll, self.per_stmt = unroll, per_stmt
        self.only = only  # implementations that have this row (None: all)
        self.kind = kind

    @property
    def ops_per_iteration(self):
        return self.unroll * self.per_stmt

    def has(self, impl):
        return not self.only or impl in self.only

    def locals_for(self, impl):
        return self.setup(impls.load(impl))


def _events(ns):
    ns.set_data_callback(impls.h)
    ns.set_events(N_EVENTS)
    return {"run": ns.run}


def _thread_events(ns):
    ns.set_data_callback(impls.h)
    return {"run_thread": ns.run_thread, "n": N_THREAD_EVENTS}


def _thread_events_fresh(ns):
    ns.module.set_data_callback_fresh(impls.h)
    return {"run_thread": ns.run_thread, "n": N_THREAD_EVENTS}


def _need_records(ns):
    if ns.Bar is None:
        raise LookupError("no record classes")


def _bar(ns):
    _need_records(ns)
    return {"b": ns.Bar(dict(impls.BAR_DATA))}


def _rec(ns):
    _need_records(ns)
    return {"r": ns.Obj(dict(impls.BAR_DATA))}


def _new_bar(ns):
    _need_records(ns)
    return {"B": ns.Bar, "d": dict(impls.BAR_DATA)}


BACKTEST_NAMES = list(impls.BACKTEST)
BACKTEST_STMT = "f(" + ", ".join(f"{k}=a{i}" for i, k in enumerate(BACKTEST_NAMES)) + ")"

ROWS = [
    Row("loop", "timing loop (subtracted from every row)", "pass", lambda ns: {}, only=("floor",), kind="loop"),
    Row("rr", "request/response 64 B, positional", "f(a)", lambda ns: {"f": ns.rr, "a": impls.REQ}),
    Row("rr_fail", "request/response, failure -> (status, None)", "f(a)", lambda ns: {"f": ns.rr_fail, "a": impls.REQ}),
    Row("rr_kw", "request/response, keyword req=", "f(req=a)", lambda ns: {"f": ns.rr, "a": impls.REQ}),
    Row("adapted_bytes", "adapted py_qki_place_order(bytes)", "f(a)", lambda ns: {"f": ns.place_order, "a": impls.REQ}),
    Row("adapted_str", "adapted py_qki_place_order(str)", "f(a)", lambda ns: {"f": ns.place_order, "a": impls.REQ_STR}),
    Row(
        "backtest_kw",
        "py_qki_set_backtest_config, 12 keywords",
        BACKTEST_STMT,
        lambda ns: {"f": ns.set_backtest_config, **{f"a{i}": impls.BACKTEST[k] for i, k in enumerate(BACKTEST_NAMES)}},
    ),
    Row("event", "event via qki_run -> h(t, p), per event", "run()", _events, unroll=1, per_stmt=N_EVENTS),
    Row(
        "event_thread",
        "event from a native thread, per event",
        "run_thread(n)",
        _thread_events,
        unroll=1,
        per_stmt=N_THREAD_EVENTS,
    ),
    Row(
        "event_thread_fresh",
        "  same, floor making and freeing a thread state per event",
        "run_thread(n)",
        _thread_events_fresh,
        unroll=1,
        per_stmt=N_THREAD_EVENTS,
        only=("floor",),
        kind="reference",
    ),
    Row("bar_new", "BarLikeDict2(d)", "B(d)", _new_bar),
    Row("bar_close", "bar.close", "b.close", _bar),
    Row("rec_getitem", 'rec["open"]', 'r["open"]', _rec),
    Row("rec_unknown", "rec.foo (unknown attribute)", "r.foo", _rec),
    Row("bar_contains", '"volume" in bar', '"volume" in b', _bar),
    Row("big", "16 MiB response copy", "f(a)", lambda ns: {"f": ns.big, "a": impls.BIG_REQ}, unroll=1),
    Row(
        "memcpy",
        "memcpy 16 MiB (bandwidth reference)",
        "m()",
        lambda ns: {"m": ns.memcpy16},
        unroll=1,
        only=("floor",),
        kind="reference",
    ),
]
ROW_BY_KEY = {r.key: r for r in ROWS}


class Target:
    """A limit on z_ira's cost on a row: over the floor's on the same row, or over z_ira's own on the
    row `over`."""

    def __init__(self, row, limit, over=None):
        self.row, self.limit, self.over = row, limit, over

    @property
    def label(self):
        return f"z_ira/floor {self.row}" if self.over is None else f"z_ira {self.row}/{self.over}"

    def reference(self):
        """The (row, implementation) whose cost z_ira's is divided by."""
        return (self.row, "floor") if self.over is None else (self.over, "z_ira")


# z_ira's limits, judged on instructions per operation (callgrind, on every interpreter build measured)
# and shown beside the ratios of time.
TARGETS = (
    Target("rr", 1.10),
    Target("rr_fail", 1.10),
    Target("rr_kw", 1.30),
    Target("adapted_bytes", 1.15, over="rr"),
    Target("adapted_str", 1.30),
    Target("adapted_str", 1.50, over="rr"),
    Target("backtest_kw", 1.30),
    Target("event", 1.05),
    Target("event_thread", 1.20),
    Target("bar_new", 1.15),
    Target("bar_close", 1.15),
    Target("rec_getitem", 1.15),
    Target("rec_unknown", 1.15),
    Target("bar_contains", 1.15),
)

_timers = {}


def make_timer(stmt, unroll, names):
    body = "".join(f"        {stmt}\n" for _ in range(unroll))
    src = f"def timer(loops, {', '.join(names)}):\n" if names else "def timer(loops):\n"
    src += "    it = range(loops)\n    t0 = perf_counter()\n    for _ in it:\n" + body
    src += "    return perf_counter() - t0\n"
    scope = {"perf_counter": time.perf_counter}
    exec(compile(src, f"<bench {stmt}>", "exec"), scope)
    return scope["timer"]


def time_func(loops, key, impl):
    row = ROW_BY_KEY[key]
    local = row.locals_for(impl)
    timer = _timers.get((key, impl))
    if timer is None:
        timer = _timers[(key, impl)] = make_timer(row.stmt, row.unroll, list(local))
    return timer(loops, *local.values())


def runnable(row, impl):
    if not row.has(impl):
        return False
    if not impls.available(impl):
        return False
    try:
        row.locals_for(impl)
    except LookupError:
        return False
    return True


def benchmarks(rows=None, impl_names=None):
    """(row, impl) pairs in a fixed order: the same in pyperf's parent and in every worker."""
    for row in ROWS:
        if rows and row.key not in rows and row.key != "loop":
            continue
        for impl in impls.IMPLS:
            if impl_names and impl not in impl_names and row.key != "loop":
                continue
            if runnable(row, impl):
                yield row, impl


def main():
    import json
    import os
    import tempfile

    import pyperf

    def add_cmdline_args(cmd, args):
        cmd.extend(("--plan", args.plan))

    runner = pyperf.Runner(values=10, processes=12, warmups=2, min_time=0.002, add_cmdline_args=add_cmdline_args)
    runner.argparser.add_argument("--rows", default="", help="comma-separated row keys (default: all)")
    runner.argparser.add_argument("--impls", default="", help="comma-separated implementations (default: all)")
    runner.argparser.add_argument("--plan", default="", help=argparse_suppress())
    args = runner.parse_args()
    if args.plan:
        # A worker: the parent decided which benchmarks exist; nothing is probed or loaded here.
        with open(args.plan) as f:
            plan = json.load(f)
    else:
        rows = [r for r in args.rows.split(",") if r]
        names = [i for i in args.impls.split(",") if i]
        plan = [[row.key, impl] for row, impl in benchmarks(rows, names)]
        fd, args.plan = tempfile.mkstemp(prefix="zira-bench-plan-", suffix=".json")
        with os.fdopen(fd, "w") as f:
            json.dump(plan, f)
    try:
        for key, impl in plan:
            runner.bench_time_func(f"{key}/{impl}", time_func, key, impl, inner_loops=ROW_BY_KEY[key].ops_per_iteration)
    finally:
        if not args.worker:
            os.unlink(args.plan)


def argparse_suppress():
    import argparse

    return argparse.SUPPRESS


if __name__ == "__main__":
    main()
