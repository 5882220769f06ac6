"""Memory per implementation, one fresh process each: bytes per record and growth over many calls.

    python3 bench/memory.py IMPL      prints one JSON object

- bytes per record: sys.getsizeof of a BarLikeDict2 and an ObjectLikeDict2 instance (for the floor: its
  one-slot object), and the bytes that tracemalloc sees per instance when 100,000 records are made
  (allocator rounding included);
- growth: after a warm-up, sys.getallocatedblocks() and the resident set size before and after
  2,000,000 calls (400,000 each of: positional, failing and keyword request/response, the adapted
  binding with a str, the twelve-keyword settings call) and 1,000,000 events through qki_run, plus
  100,000 events from a native thread.
"""

import gc
import json
import sys
import tracemalloc

import impls


def rss_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4


def record_sizes(ns):
    if ns.Bar is None:
        return {}
    d = dict(impls.BAR_DATA)
    out = {"bar_getsizeof": sys.getsizeof(ns.Bar(d)), "obj_getsizeof": sys.getsizeof(ns.Obj(d))}
    n = 100_000
    keep = [None] * n
    gc.collect()
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    for i in range(n):
        keep[i] = ns.Bar(d)
    after = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    out["bar_traced"] = (after - before) / n
    return out


def growth(ns):
    b = impls.BACKTEST
    req, sreq = impls.REQ, impls.REQ_STR
    rr, rr_fail, po, cfg = ns.rr, ns.rr_fail, ns.place_order, ns.set_backtest_config

    def calls(n):
        for _ in range(n):
            rr(req)
            rr_fail(req)
            rr(req=req)
            po(sreq)
            cfg(**b)

    def events(runs):
        ns.set_data_callback(impls.h)
        ns.set_events(1000)
        for _ in range(runs):
            ns.run()

    calls(20_000)
    events(20)
    ns.run_thread(1000)
    gc.collect()
    blocks0, rss0 = sys.getallocatedblocks(), rss_kib()
    calls(400_000)  # 2,000,000 calls
    events(1000)  # 1,000,000 events
    for _ in range(10):  # 100,000 events from a native thread
        ns.run_thread(10_000)
    gc.collect()
    blocks1, rss1 = sys.getallocatedblocks(), rss_kib()
    return {"blocks_growth": blocks1 - blocks0, "rss_growth_kib": rss1 - rss0}


def main():
    impl = sys.argv[1]
    ns = impls.load(impl)
    out = {"impl": impl}
    out.update(record_sizes(ns))
    out.update(growth(ns))
    print(json.dumps(out))


if __name__ == "__main__":
    main()
