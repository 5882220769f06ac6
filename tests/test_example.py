"""The example strategy: a host author's test of it, Ctrl-C and the progress it shows.

The first test is the README's, as a host package would write it: the `sim` fixture comes from the
pytest plugin that the wheel installs. The others run the example as a program, in a child process.
"""

import os
import pathlib
import pty
import re
import select
import signal
import subprocess
import sys
import time

import pytest
from strategy import MINUTE_MS, SESSION_START_MS, Strategy, start

# --- the README's test of a strategy, word for word ---
import z_ira


def test_the_strategy_trades_and_its_book_matches_the_broker(sim):
    sim.set_session(SESSION_START_MS, 300 * MINUTE_MS, 300)  # five market hours of bars
    sim.enable_broker(100_000.0)
    strategy = Strategy(["SHSE.600000"], stop_at_ms=SESSION_START_MS + 240 * MINUTE_MS, cash=100_000.0)
    start(strategy)
    assert z_ira.py_qki_run() == 0 and strategy.error is None
    assert strategy.fills > 0 and len(sim.calls_to("qki_place_order_pb")) == strategy.orders
    strategy.reconcile()  # raises unless our book matches the broker's positions and cash


# --- end of the README's test ---


ROOT = pathlib.Path(__file__).resolve().parent.parent
EXAMPLE = ROOT / "examples" / "strategy.py"
SUMMARY_LABELS = [
    "replay",
    "bars",
    "events",
    "orders",
    "failures",
    "last",
    "final",
    "final",
    "reconciliations",
    "events/second",
]
PROGRESS = re.compile(r"market time \d{4}-\d\d-\d\d \d\d:\d\d, [\d,]+ events, [\d,]+ orders, [\d,]+ events/s")


def example(*args, stderr=subprocess.PIPE):
    env = {**os.environ, "PYTHONPATH": os.pathsep.join([str(ROOT / "host"), os.environ.get("PYTHONPATH", "")])}
    return subprocess.Popen(
        [sys.executable, str(EXAMPLE), *args], stdout=subprocess.PIPE, stderr=stderr, env=env, text=True
    )


def read_until(stream, pattern, limit):
    """Lines of `stream` up to the first that matches `pattern`, waiting at most `limit` seconds."""
    lines, deadline = [], time.monotonic() + limit
    while time.monotonic() < deadline and select.select([stream], [], [], deadline - time.monotonic())[0]:
        line = stream.readline()
        lines.append(line)
        if not line or pattern.search(line):
            break
    return lines


@pytest.mark.parametrize("signals", [1, 2], ids=["ctrl-c", "ctrl-c twice"])
def test_ctrl_c_stops_the_run_and_ends_as_an_interrupt(signals):
    # A replay of 19 years: only Ctrl-C ends it in time.
    child = example("--minutes", "10000000", "--progress-every", "0.2")
    try:
        seen = read_until(child.stderr, PROGRESS, 60)
        assert PROGRESS.search(seen[-1]), "".join(seen)  # the run loop is running
        time.sleep(1)
        sent = time.monotonic()
        for _ in range(signals):
            child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
        took = time.monotonic() - sent
    finally:
        child.kill()
    # Ended by SIGINT, as the shell expects of an interrupted program (status 130 there).
    assert child.returncode == -signal.SIGINT, err
    assert took < 5, f"{took:.1f} s from Ctrl-C to the end"
    assert "Traceback" not in err
    if signals == 1:
        lines = out.splitlines()
        assert [line.split()[0] for line in lines] == SUMMARY_LABELS
        assert re.search(r"loop stopped by Ctrl-C at 2026-\d\d-\d\d \d\d:\d\d$", lines[1])
        assert int(re.search(r"events handled  ([\d,]+)", out)[1].replace(",", "")) > 0


def run_with_stderr_on(where, *args):
    """Runs a short replay with its stderr on a pipe or a terminal: (stdout, stderr)."""
    if where == "pipe":
        child = example(*args)
        out, err = child.communicate(timeout=120)
    else:
        controller, terminal = pty.openpty()
        child = example(*args, stderr=terminal)
        os.close(terminal)
        err = b""
        while select.select([controller], [], [], 120)[0]:
            try:
                chunk = os.read(controller, 65536)
            except OSError:  # the terminal closed with the child
                break
            if not chunk:
                break
            err += chunk
        os.close(controller)
        out, _ = child.communicate(timeout=120)
        err = err.decode()
    assert child.returncode == 0, err
    return out, err


@pytest.mark.parametrize(
    "where, args, shown",
    [
        ("pipe", [], "lines"),
        ("pipe", ["--quiet"], "nothing"),
        ("terminal", [], "live"),
        ("terminal", ["--quiet"], "nothing"),
    ],
)
def test_progress_while_it_runs(where, args, shown):
    out, err = run_with_stderr_on(where, "--minutes", "3000", "--progress-every", "0.05", *args)
    assert [line.split()[0] for line in out.splitlines()] == SUMMARY_LABELS
    if shown == "nothing":
        assert err == ""
    elif shown == "lines":
        lines = err.splitlines()
        assert len(lines) >= 2 and all(PROGRESS.fullmatch(line) for line in lines), err
    else:
        # One line rewritten in place, cleared before the summary.
        updates = err.replace("\r\n", "\n").split("\r")
        assert "\n" not in err
        assert sum(bool(PROGRESS.fullmatch(u.rstrip())) for u in updates) >= 2, err
        assert updates[-1] == "" and updates[-2].strip() == ""
