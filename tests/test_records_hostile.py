"""Records over hostile mappings, each case in a child process with a time limit: whatever the mapping
does, the record raises or answers, and the process goes on."""

import textwrap

import pytest
from child import run_python

# Every record operation that reaches into the mapping.
OPERATIONS = {
    "field": "r.close",
    "item": "r['x']",
    "unknown attribute": "r.foo",
    "membership": "'x' in r",
    "item assignment": "r['x'] = 1",
    "attribute assignment": "r.x = 1",
    "str": "str(r)",
    "repr": "repr(r)",
    "method through the class": "B.__getitem__(self=r, item='x')",
    "field getter": "B.close.fget(r)",
}

# Records whose mapping leads back to a record, for ever or for longer than the recursion limit.
SHAPES = {
    "itself": "r = B({}); r.data = r",
    "cycle of two": "r = B({}); s = B(r); r.data = s",
    "chain 100,000 deep": "r = B({})\nfor _ in range(100_000):\n    r = B(r)",
}

CHILD = """
import sys
sys.setrecursionlimit(1000)
import z_ira
B = z_ira.BarLikeDict2
{shape}
try:
    {operation}
except RecursionError as e:
    print("RecursionError", e)
else:
    print("no error")
del r
print("alive", B({{"close": 1}}).close)
"""


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("operation", OPERATIONS)
def test_a_record_over_records_raises_recursion_error_and_the_process_goes_on(shape, operation):
    done = run_python(CHILD.format(shape=textwrap.indent(SHAPES[shape], ""), operation=OPERATIONS[operation]))
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == ["RecursionError maximum recursion depth exceeded", "alive 1"]


# Mappings that fight back while the record is inside them, and records used in ways the classes never
# expected. Each script asserts its own outcome and prints "done" at its end.
HOSTILE = {
    "get rebinds the record's mapping": """
        class M(dict):
            def get(self, key):
                r.data = {"other": 1}
                return "answer"
        r = B(M())
        assert r.x == "answer" and r["y"] is None and r.other == 1
    """,
    "key equality drops the last reference to the mapping": """
        class Key:
            def __hash__(self):
                return hash("a")
            def __eq__(self, other):
                r.data = {}
                return True
        r = B({"a": 1})
        assert r[Key()] == 1 and r.data == {}
        r = B({"a": 1})
        assert Key() in r and r.data == {}
        r = B({"a": 1})
        r[Key()] = 2
    """,
    "setitem drops the mapping and the record": """
        class M(dict):
            def __setitem__(self, key, value):
                global r
                del r
        r = B(M())
        r["x"] = 1
        assert "r" not in globals()
    """,
    "mapping methods raise": """
        class M:
            def get(self, key): raise KeyError(key)
            def __setitem__(self, key, value): raise ValueError(key)
            def __contains__(self, key): raise OverflowError(key)
            def __str__(self): raise ArithmeticError("str")
            def __repr__(self): raise ArithmeticError("repr")
        r = B(M())
        for op, error in [(lambda: r.x, KeyError), (lambda: r["x"], KeyError), (lambda: r.close, KeyError),
                          (lambda: r.__setitem__("x", 1), ValueError), (lambda: setattr(r, "x", 1), ValueError),
                          (lambda: "x" in r, OverflowError), (lambda: str(r), ArithmeticError),
                          (lambda: repr(r), ArithmeticError)]:
            try:
                op()
            except error:
                pass
            else:
                raise AssertionError("no error")
    """,
    "records over objects that are no mappings": """
        for data in (None, 1, "text", [1, 2], object(), B):
            r = B(data)
            for op in (lambda: r.x, lambda: r["x"], lambda: "x" in r, lambda: setattr(r, "x", 1), lambda: str(r)):
                try:
                    op()
                except (AttributeError, TypeError):
                    pass
    """,
    "__class__ swapped between the classes": """
        r = B({"close": 1, "bid_p": 2})
        for cls in (z_ira.TickLikeDict2, z_ira.QuoteItemLikeDict2, z_ira.ObjectLikeDict2, B):
            object.__setattr__(r, "__class__", cls)  # r.__class__ = cls would be a mapping entry
            assert r["close"] == 1 and r.bid_p == 2 and type(r) is cls
    """,
    "a resurrecting __del__ on a subclass": """
        kept = []
        class S(B):
            def __del__(self):
                kept.append(self)
        S({"a": 1})
        assert kept[0].a == 1
        kept.clear()
    """,
    "200,000 nested records freed": """
        r = B({})
        for _ in range(200_000):
            r = z_ira.ObjectLikeDict2(r)
        del r
    """,
    "records nested through dicts freed": """
        r = B({})
        for _ in range(200_000):
            r = B({"inner": r})
        del r
    """,
    "a subclass reading data through __getattribute__ that raises": """
        class S(B):
            def __getattribute__(self, item):
                raise LookupError(item)
        r = S({})
        try:
            r["x"]
        except LookupError:
            pass
    """,
    "unset data on every operation": """
        r = B.__new__(B)
        for op in (lambda: r.x, lambda: r["x"], lambda: "x" in r, lambda: setattr(r, "x", 1), lambda: str(r),
                   lambda: r.close, lambda: B.__getitem__(self=r, item="x")):
            try:
                op()
            except AttributeError as e:
                assert "data" in str(e)
    """,
    "the class global rebound while records are made": """
        real = B
        z_ira.BarLikeDict2 = z_ira.TickLikeDict2
        try:
            real({})
        except TypeError as e:
            assert "super" in str(e)
        z_ira.BarLikeDict2 = real
        assert real({"a": 1}).a == 1
    """,
}


@pytest.mark.parametrize("case", HOSTILE)
def test_hostile_use_never_ends_the_process(case):
    script = "import z_ira\nB = z_ira.BarLikeDict2\n" + textwrap.dedent(HOSTILE[case]) + "\nprint('done')\n"
    done = run_python(script)
    assert (done.returncode, done.stdout.strip().splitlines()[-1:]) == (0, ["done"]), done.stderr[-2000:]
