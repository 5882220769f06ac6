"""Memory exhaustion: each allocation of an operation fails once (nomemory.walk), and the operation raises
MemoryError or succeeds, never crashes, raises anything else or leaves the process broken."""

import pytest
from nomemory import faults, walk

SET_UP = """
import sys
import z_ira, zovor_sim as sim
sim.reset()
sim.set_logging(False)
sim.set_response("qki_history_bars_pb", b"response")
sim.set_response("qki_place_order_pb", b"placed")
delivered, reported = [], []
sys.unraisablehook = lambda report: reported.append(type(report.exc_value))
sys.stderr = open("/dev/null", "w")  # the bridge prints what it reports
z_ira.py_qki_set_data_callback(lambda t, p: delivered.append((t, p)))
BACKTEST = dict(start_time=b"s", end_time=b"e", initial_cash=1.0, transaction_ratio=1.0, commission_ratio=0.0,
                commission_unit=0.0, slippage_ratio=0.0, option_float_margin_ratio1=0.0,
                option_float_margin_ratio2=0.0, adjust=1, match_mode=0, check_cache=1)
class Mapping(dict):  # asked through its own methods, which allocate
    def get(self, key):
        return super().get(key)
bar = z_ira.BarLikeDict2(Mapping({"close": 1.5, "symbol": "S"}))
B = z_ira.BarLikeDict2
"""

# An event is delivered, or reported when the bridge could not make what it needed, or dropped when no
# thread state could be made for a thread of the SDK's own; either way the process goes on.
EVENT_CHECK = """
outcome = {(1, 0): "ok", (0, 1): "reported", (0, 0): "dropped"}[len(delivered), len(reported)]
assert delivered in ([], [("bar", b"payload")]) and reported in ([], [MemoryError]), (delivered, reported)
delivered.clear()
reported.clear()
return outcome
"""

OPERATIONS = {
    "request/response": ("return z_ira.py_qki_history_bars_pb(b'req')", "assert result == (0, b'response')"),
    "twelve keywords": ("return z_ira.py_qki_set_backtest_config(**BACKTEST)", "assert result == 0"),
    "adapted, str": ("return z_ira.py_qki_place_order('req')", "assert result == (0, b'placed')"),
    "c_status_fail": ("return z_ira.c_status_fail(1004, 'qki_place_order_pb')", "assert result is True"),
    "event on the run loop": ("return z_ira.py_qki_run()", EVENT_CHECK, "sim.push_event('bar', b'payload')"),
    "event from a new SDK thread": ("return sim.deliver_from_thread(b'bar', b'payload', 1)", EVENT_CHECK),
    "event on a Python thread without the lock": ("return sim.deliver_here(b'bar', b'payload', 1)", EVENT_CHECK),
    "record made": ("return B({'close': 2.5})", "assert result.close == 2.5"),
    "record made by keyword": ("return B(data={'close': 2.5})", "assert result.close == 2.5"),
    "record field": ("return bar.close", "assert result == 1.5"),
    "record item write": ("bar['x'] = 1000; return bar.data", "assert result['x'] == 1000"),  # allocates nothing
    "record membership": ("return 'symbol' in bar", "assert result is True"),  # allocates nothing
    "record text": ("return str(bar)", "assert result == dict.__repr__(bar.data)"),
    "record method by keyword": ("return B.__getitem__(self=bar, item='symbol')", "assert result == 'S'"),
}


@pytest.mark.parametrize("name", OPERATIONS)
def test_every_allocation_of_an_operation_may_fail(name):
    operation, check, *before = OPERATIONS[name]
    outcomes = walk(operation, prelude=SET_UP, check=check, before=before[0] if before else "pass")
    assert faults(outcomes, accepted=("ok", "MemoryError", "reported", "dropped")) == {}
    # The walk reached the operation's own allocations: the failure shows as the operation's.
    # Reads through a mapping's own Python methods allocate or not, by the interpreter's version.
    failure = {
        "event": "reported",
        "record item write": None,
        "record membership": None,
        "record field": None,
        "record method": None,
    }
    shown = next((v for k, v in failure.items() if name.startswith(k)), "MemoryError")
    assert shown is None or shown in outcomes
    if name == "event from a new SDK thread":
        assert "dropped" in outcomes  # no thread state for the thread: the event dropped, nothing else


IMPORT_PRELUDE = """
import sys, functools, platform
sys.path.insert(0, {host!r})
import qk.constant, qk.utils
"""

IMPORTED = """
m = sys.modules["z_ira"]
assert result is m
assert m.py_qki_strerror(1004) == b"order rejected"
assert m.py_qki_place_order("req")[0] == 0 and m.BarLikeDict2({"close": 1}).close == 1
assert m.is_linux() is True and m.qki_now() > 0 and m.c_status_ok(0)
"""


@pytest.mark.slow
def test_every_allocation_of_the_import_may_fail(tmp_path):
    import conftest

    outcomes = walk(
        "import z_ira\nreturn z_ira",
        prelude=IMPORT_PRELUDE.format(host=str(conftest.ROOT / "host")),
        check=IMPORTED,
        warm_up=False,
        timeout=3600,
    )
    assert faults(outcomes) == {}
    assert outcomes.count("MemoryError") > 1000
