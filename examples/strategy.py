"""An example strategy: what a host package does with z_ira, run on the simulated SDK.

The strategy installs its event handler, subscribes a few symbols to one-minute bars and to ticks,
and trades a moving-average crossover through the simulated SDK's paper broker: it wraps bars and
ticks in the module's record classes, places market orders, follows its fills from the execution
reports, reconciles its own book with the broker's positions and cash on a timer, and stops the run
loop from its handler once the replay window has passed. A rejected order is logged through
c_status_fail. It shows its progress while it runs and ends with a summary.

    python3 examples/strategy.py --minutes 240

Ctrl-C stops the run loop: the example prints what it did so far and ends as an interrupted program
does (status 130 in the shell). A second Ctrl-C ends it at once.

z_ira and zovor_sim must be importable (installed, or a build folder and sim/ on PYTHONPATH). The
host package qk is the user's own: when it is not importable, the minimal one beside this folder is used.
"""

import argparse
import json
import logging
import os
import signal
import sys
import time
from collections import Counter, deque
from datetime import datetime, timedelta, timezone
from pathlib import Path

try:
    import qk  # noqa: F401
except ImportError:
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "host"))

import z_ira  # noqa: E402

SYMBOLS = ("SHSE.600000", "SZSE.000001", "SHSE.601318")
SESSION_START_MS = 1767576600000  # 2026-01-05 09:30 exchange time
EXCHANGE_TZ = timezone(timedelta(hours=8))
MINUTE_MS = 60_000
BUY, SELL = 1, 2


class Strategy:
    """A moving-average crossover on one-minute bars, one lot per symbol at a time."""

    def __init__(self, symbols, stop_at_ms, cash, lot=1000, fast=5, slow=20):
        self.symbols = symbols
        self.stop_at_ms = stop_at_ms
        self.start_cash = cash
        self.lot = lot
        self.fast, self.slow = fast, slow
        self.closes = {s: deque(maxlen=slow) for s in symbols}
        self.above = {}  # symbol -> fast average above slow at the last bar
        self.held = Counter()  # our own book, from execution reports
        self.cash = cash
        self.quotes = {}  # symbol -> last best bid and ask
        self.events = Counter()
        self.orders = self.fills = self.rejected = 0
        self.reconciled = 0
        self.minutes = 0  # timer events so far, one per market minute
        self.first_bar = self.last_bar = None
        self.stopped_at = None
        self.now_ms = None  # market time of the last timer event
        self.interrupted = False  # Ctrl-C asked the loop to stop
        self.progress = None  # called with the strategy every market minute
        self.error = None
        self.handlers = {
            "bar": self.on_bar,
            "tick": self.on_tick,
            "execrpt": self.on_execution,
            "timer": self.on_timer,
        }

    # --- the event handler installed with py_qki_set_data_callback ---

    def on_event(self, kind, payload):
        self.events[kind] += 1
        handler = self.handlers.get(kind)
        if handler is None:
            return
        try:
            handler(json.loads(payload))
        except Exception as exc:
            # The module prints and drops a handler's exception; keep the first and end the run.
            self.error = self.error or exc
            z_ira.py_qki_stop()

    def on_bar(self, data):
        bar = z_ira.BarLikeDict2(data)
        self.first_bar = self.first_bar or bar.eob
        self.last_bar = bar.eob
        closes = self.closes[bar.symbol]
        closes.append(bar.close)
        if len(closes) < self.slow:
            return
        fast = sum(list(closes)[-self.fast :]) / self.fast
        above = fast > sum(closes) / self.slow
        was_above = self.above.get(bar.symbol)
        self.above[bar.symbol] = above
        if was_above is None or was_above == above:
            return
        if above and not self.held[bar.symbol]:
            self.place(bar.symbol, BUY, self.lot)
        elif not above and self.held[bar.symbol]:
            self.place(bar.symbol, SELL, self.held[bar.symbol])

    def on_tick(self, data):
        tick = z_ira.TickLikeDict2(data)
        best = z_ira.QuoteItemLikeDict2(tick.quotes[0])
        self.quotes[tick.symbol] = (best.bid_p, best.ask_p)

    def on_execution(self, data):
        report = z_ira.ObjectLikeDict2(data)
        self.fills += 1
        signed = report.volume if report.side == BUY else -report.volume
        self.held[report.symbol] += signed
        self.cash -= signed * report.price

    def on_timer(self, data):
        self.now_ms = data["now"]
        if self.progress:
            self.progress(self)
        if self.now_ms >= self.stop_at_ms or self.interrupted:
            self.stopped_at = self.now_ms
            z_ira.py_qki_stop()
        else:
            self.minutes += 1
            if self.minutes % 30 == 0:
                self.reconcile()

    # --- calls into the SDK ---

    def place(self, symbol, side, volume):
        # A str request: the adapted binding hands the SDK its ASCII bytes.
        request = json.dumps({"symbol": symbol, "volume": volume, "side": side})
        status, _ = z_ira.py_qki_place_order(request)
        self.orders += 1
        if z_ira.c_status_fail(status, "qki_place_order_pb"):
            self.rejected += 1

    def broker_book(self):
        """The broker's positions (symbol, volume and last price of each) and available cash."""
        status, positions = z_ira.py_qki_get_positions(b"{}")
        if z_ira.c_status_fail(status, "qki_get_positions_pb"):
            raise RuntimeError(f"positions query failed with status {status}")
        status, cash = z_ira.py_qki_get_cash(b"{}")
        if z_ira.c_status_fail(status, "qki_get_cash_pb"):
            raise RuntimeError(f"cash query failed with status {status}")
        return [z_ira.ObjectLikeDict2(p) for p in json.loads(positions)], json.loads(cash)["available"]

    def reconcile(self):
        book, cash = self.broker_book()
        positions = {p.symbol: p.volume for p in book}
        ours = {s: v for s, v in self.held.items() if v}
        if positions != ours or abs(cash - self.cash) > 0.01:
            raise RuntimeError(f"book differs from the broker: {ours} {self.cash:.2f} vs {positions} {cash:.2f}")
        self.reconciled += 1


class Logged(logging.Handler):
    """Keeps the lines that c_status_fail logs through the host's logger."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.lines = []

    def emit(self, record):
        self.lines.append(record.getMessage())


class Progress:
    """How far the replay got: a live line on a terminal, a line every few seconds otherwise."""

    def __init__(self, stream, every=None):
        self.stream = stream
        self.live = stream.isatty()
        self.every = every if every is not None else 0.25 if self.live else 5.0
        self.started = self.shown = time.perf_counter()
        self.width = 0

    def __call__(self, strategy):
        now = time.perf_counter()
        if now - self.shown < self.every:
            return
        self.shown = now
        events = sum(strategy.events.values())
        line = (
            f"market time {exchange_time(strategy.now_ms)}, {events:,} events, {strategy.orders:,} orders, "
            f"{events / (now - self.started):,.0f} events/s"
        )
        if self.live:
            self.stream.write(f"\r{line:<{self.width}}")
            self.width = len(line)
        else:
            self.stream.write(line + "\n")
        self.stream.flush()

    def close(self):
        """Clears the live line before the summary."""
        if self.width:
            self.stream.write("\r" + " " * self.width + "\r")
            self.stream.flush()


def prepare_simulated_market(minutes, cash):
    """Scripts the simulated SDK: a fresh paper broker, and a feed that outlasts the replay window."""
    import zovor_sim

    zovor_sim.reset()
    zovor_sim.set_logging(False)  # no call log on a long run
    zovor_sim.set_session(SESSION_START_MS, (minutes + 30) * MINUTE_MS, 2**31 - 1)
    zovor_sim.enable_broker(cash)


def start(strategy):
    """Installs the strategy's handler, subscribes its symbols to one-minute bars and ticks and sets a
    one-minute timer: what comes before py_qki_run."""
    z_ira.py_qki_set_data_callback(strategy.on_event)
    symbols = ",".join(strategy.symbols)
    for frequency in ("60s", "tick"):
        status = z_ira.py_qki_subscribe(symbols, frequency, False)
        if z_ira.c_status_fail(status, "qki_subscribe"):
            raise SystemExit(f"subscribing {frequency} failed with status {status}")
    z_ira.py_qki_set_timer(MINUTE_MS)


def run_until_done_or_ctrl_c(strategy):
    """Runs the loop; Ctrl-C asks it to stop instead of raising KeyboardInterrupt.

    A KeyboardInterrupt would be raised inside the event handler, mostly at its very first instruction
    where no try in it can catch it, and the module prints and drops whatever the handler raises: the
    loop would go on. This handler runs there instead and raises nothing; a second Ctrl-C ends the
    program at once, even when the loop delivers no events.
    """

    def stop(signum, frame):
        strategy.interrupted = True
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        z_ira.py_qki_stop()

    previous = signal.signal(signal.SIGINT, stop)
    try:
        return z_ira.py_qki_run()
    finally:
        signal.signal(signal.SIGINT, previous)


def run(minutes, cash, progress=None):
    prepare_simulated_market(minutes, cash)
    strategy = Strategy(SYMBOLS, SESSION_START_MS + minutes * MINUTE_MS, cash)
    strategy.progress = progress
    start(strategy)

    started = time.perf_counter()
    status = run_until_done_or_ctrl_c(strategy)
    elapsed = time.perf_counter() - started
    if progress:
        progress.close()
    if strategy.error is not None:
        raise strategy.error
    if z_ira.c_status_fail(status, "qki_run"):
        raise SystemExit(f"the run loop failed with status {status}")
    if not strategy.interrupted:  # fills of the last orders may still be on their way after Ctrl-C
        strategy.reconcile()
    return strategy, elapsed


def exchange_time(ms):
    return datetime.fromtimestamp(ms / 1000, EXCHANGE_TZ).strftime("%Y-%m-%d %H:%M")


def summary(strategy, minutes, elapsed, logged):
    book, cash = strategy.broker_book()
    handled = sum(strategy.events.values())
    kinds = ", ".join(f"{k} {n:,}" for k, n in sorted(strategy.events.items()))
    held = ", ".join(f"{p.symbol} {p.volume:,} at {p.price:.2f}" for p in book) or "flat"
    equity = cash + sum(p.volume * p.price for p in book)
    quotes = ", ".join(f"{s} {bid:.2f}/{ask:.2f}" for s, (bid, ask) in sorted(strategy.quotes.items()))
    stop = "at the end of the feed"
    if strategy.interrupted:
        stop = f"by Ctrl-C at {exchange_time(strategy.now_ms or SESSION_START_MS)}"
    elif strategy.stopped_at:
        stop = f"by the strategy at {exchange_time(strategy.stopped_at)}"
    return "\n".join(
        [
            f"replay          {minutes:,} market minutes of {', '.join(strategy.symbols)}",
            f"bars            {strategy.first_bar} .. {strategy.last_bar}, loop stopped {stop}",
            f"events handled  {handled:,} ({kinds})",
            f"orders          {strategy.orders:,} placed, {strategy.fills:,} filled, {strategy.rejected:,} rejected",
            f"failures logged {len(logged):,} through c_status_fail{', the first: ' + logged[0] if logged else ''}",
            f"last bid/ask    {quotes}",
            f"final position  {held}",
            f"final cash      {cash:,.2f}, equity {equity:,.2f} (started with {strategy.start_cash:,.2f})",
            f"reconciliations {strategy.reconciled:,}, each matching the broker's positions and cash",
            f"events/second   {handled / elapsed:,.0f} ({elapsed:.2f} s in the run loop)",
        ]
    )


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--minutes", type=int, default=4800, help="replay length in market minutes (default: %(default)s)"
    )
    parser.add_argument(
        "--cash", type=float, default=100_000.0, help="starting cash of the paper account (default: %(default)s)"
    )
    parser.add_argument("--quiet", action="store_true", help="no progress while it runs, only the summary")
    parser.add_argument(
        "--progress-every",
        type=float,
        metavar="SECONDS",
        help="seconds between progress lines (default: 0.25 on a terminal, 5 otherwise)",
    )
    args = parser.parse_args(argv)
    if args.minutes < 1:
        parser.error("--minutes must be at least 1")

    # c_status_fail logs through the host's logger, which the module took from qk.utils, at debug level.
    logged = Logged()
    z_ira.qksdklogger.setLevel(logging.DEBUG)
    z_ira.qksdklogger.addHandler(logged)

    progress = None if args.quiet else Progress(sys.stderr, args.progress_every)
    strategy, elapsed = run(args.minutes, args.cash, progress)
    print(summary(strategy, args.minutes, elapsed, logged.lines))
    if strategy.interrupted:
        raise KeyboardInterrupt


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        # End by the interrupt's own signal, as Python does with a KeyboardInterrupt nobody catches, but
        # without its traceback: the shell shows status 130, and a script that ran this stops as well,
        # which a plain exit with status 130 would not tell it.
        sys.stdout.flush()
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
