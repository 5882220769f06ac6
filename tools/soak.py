"""Long runs with memory held flat: millions of binding calls, then a million events through the loop.

The calls cycle through every calling shape (requests by position and keyword, str through the
adapter, status-only, keyed and shaped results, settings with many arguments, raw functions, status
checks, records) and through a few error paths. The events come from the simulated SDK's virtual
clock; every thousandth one makes the handler raise. The resident set size and the interpreter's
count of allocated memory blocks are taken once the work is under way and again at its end: neither
may grow beyond a small allowance.

    PYTHONPATH=build:sim python3 tools/soak.py [--calls 10000000] [--events 1000000]

Under AddressSanitizer the resident set also holds the sanitizer's quarantine of freed memory, which
fills as the run goes on: give --rss-allowance above the quarantine's size there.
"""

import argparse
import gc
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "host"))

import zovor_sim as sim  # noqa: E402

import z_ira as z  # noqa: E402

BLOCK_ALLOWANCE = 200


def memory():
    gc.collect()
    with open("/proc/self/statm") as f:
        rss_pages = int(f.read().split()[1])
    return rss_pages * os.sysconf("SC_PAGE_SIZE"), sys.getallocatedblocks()


def expect_error(fn, *args):
    try:
        fn(*args)
    except (TypeError, OverflowError, UnicodeEncodeError):
        return
    raise AssertionError(f"{fn} did not raise")


REQUEST = b"r" * 64
BAR = {"symbol": "SHSE.600000", "close": 10.5}
CONFIG = dict(
    start_time=b"2026-01-05",
    end_time=b"2026-01-09",
    initial_cash=1e6,
    transaction_ratio=1.0,
    commission_ratio=0.0,
    commission_unit=0.0,
    slippage_ratio=0.0,
    option_float_margin_ratio1=0.2,
    option_float_margin_ratio2=0.4,
    adjust=1,
    match_mode=0,
    check_cache=1,
)

BATCH = [
    lambda: z.py_qki_history_bars_pb(REQUEST),
    lambda: z.py_qki_history_ticks_pb(REQUEST),
    lambda: z.py_qki_place_order("order"),
    lambda: z.py_qki_get_cash(req=REQUEST),
    lambda: z.py_qki_cancel_order(REQUEST),
    lambda: z.py_qki_current(b"SHSE.600000", b"price", True),
    lambda: z.py_qki_get_serv_addr(b"md"),
    lambda: z.py_qki_get_accounts(),
    lambda: z.py_qki_set_backtest_config(**CONFIG),
    lambda: z.py_qki_smart_reorder(b"SHSE.600000", 10.5, 100, 1, 1, 1, 3, 5, 1000, 100, b"acct"),
    lambda: z.py_qki_strerror(1001),
    lambda: z.py_qki_send_msg_to_bus("topic", b"message"),
    lambda: z.qki_now(),
    lambda: z.c_status_ok(0),
    lambda: z.c_status_fail(0),
    lambda: z.BarLikeDict2(BAR).close,
    lambda: expect_error(z.py_qki_set_timer, "1000"),
    lambda: expect_error(z.py_qki_history_bars_pb, None),
    lambda: expect_error(z.py_qki_user_timer, 2**31, 0),
    lambda: expect_error(z.py_qki_place_order, "ordré"),
]


def calls(total):
    rounds = total // len(BATCH)
    warm = max(rounds // 20, 1)
    for _ in range(warm):
        for fn in BATCH:
            fn()
    before = memory()
    for _ in range(rounds - warm):
        for fn in BATCH:
            fn()
    return rounds * len(BATCH), before, memory()


def events(total):
    seen = [0]

    class Refused(Exception):
        pass

    def handler(msg_type, payload):
        seen[0] += 1
        if seen[0] % 1000 == 0:
            raise Refused(payload)
        if seen[0] % 100 == 0:
            z.py_qki_get_cash(payload)

    sys.excepthook = lambda *a: None
    sys.unraisablehook = lambda u: None
    z.py_qki_set_data_callback(handler)
    warm = max(total // 20, 1)
    sim.set_session(1767576600000, warm, 0)
    z.py_qki_set_timer(1)  # one timer event per virtual millisecond
    z.py_qki_run()
    before = memory()
    sim.set_session(1767576600000, total - warm, 0)
    z.py_qki_set_timer(1)
    z.py_qki_run()
    if seen[0] != total:
        raise AssertionError(f"{seen[0]} events delivered, {total} expected")
    return total, before, memory()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=10_000_000)
    parser.add_argument("--events", type=int, default=1_000_000)
    parser.add_argument(
        "--rss-allowance",
        type=float,
        default=2.0,
        help="MiB the resident set may grow: the allocator's own slack, far below any per-call leak",
    )
    opts = parser.parse_args()
    sim.reset()
    sim.set_logging(False)
    sim.set_response("qki_history_bars_pb", b"b" * 64)
    sim.set_status("qki_history_ticks_pb", sim.NO_MARKET_DATA)

    failed = False
    for what, run, count in [("binding calls", calls, opts.calls), ("events", events, opts.events)]:
        start = time.perf_counter()
        done, (rss0, blocks0), (rss1, blocks1) = run(count)
        seconds = time.perf_counter() - start
        grew = rss1 - rss0 > opts.rss_allowance * 2**20 or blocks1 - blocks0 > BLOCK_ALLOWANCE
        failed |= grew
        print(
            f"{'GREW' if grew else 'flat'}  {done:,} {what} in {seconds:.1f} s: "
            f"RSS {rss0 / 2**20:.1f} -> {rss1 / 2**20:.1f} MiB, blocks {blocks0:,} -> {blocks1:,}"
        )
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
