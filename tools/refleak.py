"""Reference-leak hunt for z_ira, in the manner of the interpreter's own regression runs with -R.

Every case is one operation on the module: a binding called right, called wrong, or called while the
simulated SDK breaks a promise; an event through the run loop; a status check; the adapter; a
record. Each case runs in rounds of --loops calls: --warmups rounds to fill caches, then --rounds
measured rounds. Before and after every round the total reference count (sys.gettotalrefcount) and
the number of allocated memory blocks (sys.getallocatedblocks) are taken; a case leaks when every
measured round grew, as the interpreter's own runner judges (a one-off cache fill is not a leak).

Needs a debug interpreter and the module built for it, with the build and sim/ on PYTHONPATH:

    PYTHONPATH=build-dbg:sim python3.11-dbg tools/refleak.py [-k SUBSTRING] [-v]

Exits 1 when a case leaks or fails to do what it claims (a call that should raise did not).
"""

import argparse
import gc
import importlib
import math
import pathlib
import sys
import warnings
from collections import defaultdict

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "host"), str(ROOT / "tests")]

import zovor_sim as sim  # noqa: E402
from shapes import (  # noqa: E402
    ANY,
    BINDINGS,
    F64,
    FLAG,
    I32,
    MODE,
    REQUEST,
    TEXT,
    TEXT_IF_OK,
    TEXT_RESULT,
    member_names,
    sample_args,
)

import z_ira  # noqa: E402

CASES = []  # (family, label, zero-argument callable)


def case(family, label, fn):
    CASES.append((family, label, fn))


class Boom(Exception):
    pass


def raises(exc, fn, *args, **kwargs):
    try:
        fn(*args, **kwargs)
    except exc:
        return
    raise AssertionError(f"{label_of(fn)} did not raise {exc.__name__}")


def label_of(fn):
    return getattr(fn, "__qualname__", repr(fn))


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def odd(name, **methods):
    return type(name, (), methods)()


def boom(*_):
    raise Boom


# Values that each conversion refuses, with the exception it raises.
BAD = {
    TEXT: [(None, TypeError), (7, TypeError), (memoryview(b"x"), TypeError)],
    REQUEST: [(None, TypeError), (7, TypeError), ([1], TypeError), (memoryview(b"x"), TypeError)],
    I32: [
        (2**31, OverflowError),
        (-(2**31) - 1, OverflowError),
        (2**70, OverflowError),
        (None, TypeError),
        (b"5", TypeError),
        (math.nan, ValueError),
        (math.inf, OverflowError),
        (odd("IntRaises", __int__=boom), Boom),
        (odd("IntStr", __int__=lambda s: "7"), TypeError),
        (odd("IntBool", __int__=lambda s: True), DeprecationWarning),
        (odd("IndexOnly", __index__=lambda s: 1), TypeError),
    ],
    F64: [
        (None, TypeError),
        (b"1.5", TypeError),
        (10**400, OverflowError),
        (odd("FloatRaises", __float__=boom), Boom),
        (odd("FloatInt", __float__=lambda s: 1), TypeError),
        (odd("IndexRaises", __index__=boom), Boom),
    ],
    FLAG: [(odd("BoolRaises", __bool__=boom), Boom), (odd("BoolInt", __bool__=lambda s: 2), TypeError)],
}
BAD[MODE] = BAD[I32]


def fresh_sdk():
    """A fresh simulated SDK before each round, with its call log off so that it does not grow."""
    sim.reset()
    sim.set_logging(False)


# --- bindings called right and wrong ---


def binding_cases(shape):
    func = getattr(z_ira, shape.name)
    family = "raw" if shape.func_name == "wrap" else "binding"
    args = sample_args(shape)
    names = [n for n, _ in shape.params]
    if shape.params and shape.params[0][1] == ANY:
        return  # py_qki_set_data_callback: with the run loop
    case(family, f"{shape.name}()", lambda: func(*args))
    if names:
        case(family, f"{shape.name}(keywords)", lambda: func(**dict(zip(reversed(names), reversed(args)))))
        case(family, f"{shape.name}: too many", lambda: raises(TypeError, func, *args, None))
        case(family, f"{shape.name}: too few", lambda: raises(TypeError, func, *args[:-1]))
        case(family, f"{shape.name}: unknown keyword", lambda: raises(TypeError, func, *args, nope=1))
        case(family, f"{shape.name}: repeated", lambda: raises(TypeError, func, *args, **{names[0]: args[0]}))
    else:
        case(family, f"{shape.name}: argument", lambda: raises(TypeError, func, 1))
        case(family, f"{shape.name}: keyword", lambda: raises(TypeError, func, x=1))
    for i, (name, kind) in enumerate(shape.params):
        bad = list(BAD.get(kind, []))
        if kind in (TEXT, REQUEST):
            bad.append(("é", UnicodeEncodeError) if shape.adapted else ("s", TypeError))
        for value, exc in bad:
            wrong = args[:i] + (value,) + args[i + 1 :]
            case(family, f"{shape.name}: {name}={value!r}", lambda w=wrong, e=exc: raises(e, func, *w))
    if shape.adapted:
        text_args = tuple(a.decode() if isinstance(a, bytes) else a for a in args)
        case(family, f"{shape.name}(str)", lambda: func(*text_args))


def member_cases():
    for name in member_names(z_ira):
        func = getattr(z_ira, name)
        case("request/response", f"{name}()", lambda f=func: check(f(b"req") == (0, b""), "pair"))
        case("request/response", f"{name}(req=bytearray)", lambda f=func: f(req=bytearray(b"r\0q")))
        if func.__name__ == "wrapper":
            case("request/response", f"{name}(str)", lambda f=func: f("req"))
    func = z_ira.py_qki_history_bars_pb
    case("request/response", "member: None", lambda: raises(TypeError, func, None))
    case("request/response", "member: str", lambda: raises(TypeError, func, "req"))
    case("request/response", "member: two", lambda: raises(TypeError, func, b"a", b"b"))
    case("request/response", "member: keyword", lambda: raises(TypeError, func, request=b"a"))
    case(
        "request/response",
        "adapted member: non-ASCII",
        lambda: raises(UnicodeEncodeError, z_ira.py_qki_place_order, "é"),
    )


# --- what can fail after the SDK call ---


def after_call_cases():
    saved = z_ira.CSDK_OPERATE_SUCCESS

    def without_success(fn, *args):
        del z_ira.CSDK_OPERATE_SUCCESS
        try:
            raises(NameError, fn, *args)
        finally:
            z_ira.CSDK_OPERATE_SUCCESS = saved

    def with_success(value, exc, fn, *args):
        z_ira.CSDK_OPERATE_SUCCESS = value
        try:
            if exc:
                raises(exc, fn, *args)
            else:
                fn(*args)
        finally:
            z_ira.CSDK_OPERATE_SUCCESS = saved

    raising = odd("EqRaises", __eq__=boom, __ne__=boom, __hash__=object.__hash__)
    for label, fn, args in [
        ("member", z_ira.py_qki_history_bars_pb, (b"r",)),
        ("shaped", z_ira.py_qki_get_accounts, ()),
        ("address", z_ira.py_qki_get_serv_addr, (b"md",)),
    ]:
        case("after the call", f"{label}: no CSDK_OPERATE_SUCCESS", lambda f=fn, a=args: without_success(f, *a))
        case("after the call", f"{label}: comparison raises", lambda f=fn, a=args: with_success(raising, Boom, f, *a))
        case("after the call", f"{label}: success is a float", lambda f=fn, a=args: with_success(0.0, None, f, *a))
        case(
            "after the call",
            f"{label}: success rebound to a new int",
            lambda f=fn, a=args: with_success(int("1001"), None, f, *a),
        )


def breach_cases():
    def broken(fn, data, length, call, exc):
        sim.set_response(fn, data, length)
        if exc:
            raises(exc, call)
        else:
            call()

    for label, fn, call in [
        ("member", "qki_history_bars_pb", lambda: z_ira.py_qki_history_bars_pb(b"r")),
        ("adapted member", "qki_place_order_pb", lambda: z_ira.py_qki_place_order("r")),
        ("shaped", "qki_current_pb", lambda: z_ira.py_qki_current(b"s", b"f", 1)),
        ("accounts", "qki_get_account_info_pb", z_ira.py_qki_get_accounts),
    ]:
        case("contract breach", f"{label}: null buffer", lambda f=fn, c=call: broken(f, None, 8, c, SystemError))
        case("contract breach", f"{label}: negative length", lambda f=fn, c=call: broken(f, b"abc", -3, c, SystemError))
        case("contract breach", f"{label}: null buffer, length 0", lambda f=fn, c=call: broken(f, None, 0, c, None))
        case(
            "contract breach",
            f"{label}: failure status with a broken buffer",
            lambda f=fn, c=call: sim.set_status(f, 1001) or broken(f, None, 8, c, None),
        )

    def null_text(shape):
        sim.set_text(shape.sdk, None)
        result = getattr(z_ira, shape.name)(*sample_args(shape))
        check(result == (b"" if shape.result == TEXT_RESULT else None), "null string")

    for shape in BINDINGS:
        if shape.result in (TEXT_RESULT, TEXT_IF_OK):
            case("contract breach", f"{shape.name}: null string", lambda s=shape: null_text(s))


# --- the run loop and the callback bridge ---


def loop_cases():
    seen = []

    def handler(msg_type, payload):
        seen.append(payload)
        seen.clear()

    def failing(msg_type, payload):
        raise Boom(payload)

    def reentrant(msg_type, payload):
        z_ira.py_qki_place_order(payload)
        z_ira.py_qki_stop()

    def run(events, f=handler, **mod):
        saved = {k: getattr(z_ira, k) for k in mod}
        vars(z_ira).update(mod)
        z_ira.py_qki_set_data_callback(f)
        for event in events:
            sim.push_event(*event)
        try:
            z_ira.py_qki_run()
            check(sim.pending_events() == 0, "every event delivered")
        finally:
            vars(z_ira).update(saved)

    def without_handler():
        z_ira.py_qki_set_data_callback(handler)
        del z_ira.f
        sim.push_event(b"tick", b"p")
        z_ira.py_qki_run()

    two = [(b"tick", b"payload"), (b"bar", b"")]
    case("run loop", "handler", lambda: run(two))
    case("run loop", "handler raising", lambda: run(two, failing))
    case("run loop", "handler calling bindings and stop", lambda: run(two[:1], reentrant))
    case("run loop", "handler not callable", lambda: run(two, None))
    case("run loop", "bytes event types", lambda: run(two, IS_PY2=True))
    case("run loop", "IS_PY2 truth test raising", lambda: run(two, IS_PY2=odd("BoolRaises", __bool__=boom)))
    case("run loop", "no handler", without_handler)
    case("run loop", "non-UTF-8 type", lambda: run([(b"\xff\xfe", b"p")]))
    case("run loop", "null payload with a length", lambda: run([(b"tick", None, 9)]))
    case("run loop", "negative length", lambda: run([(b"tick", b"p", -1)]))
    case("run loop", "null payload of length 0", lambda: run([(b"tick", None, 0)]))

    def poll():
        sim.push_event(b"tick", b"p")
        check(z_ira.qki_poll() == 1, "polled")

    def from_sdk_thread(f):
        z_ira.py_qki_set_data_callback(f)
        check(sim.deliver_from_thread(b"tick", b"p", 5) == 0, "delivered")

    case("run loop", "poll", poll)
    case("run loop", "set_data_callback(keyword)", lambda: z_ira.py_qki_set_data_callback(pythonf=handler))
    case(
        "run loop",
        "set_data_callback: too many",
        lambda: raises(TypeError, z_ira.py_qki_set_data_callback, handler, handler),
    )
    case("run loop", "SDK thread", lambda: from_sdk_thread(handler))
    case("run loop", "SDK thread, handler raising", lambda: from_sdk_thread(failing))


# --- helpers ---


class Logger:
    def debug(self, text):
        pass


class FailingLogger:
    def debug(self, text):
        raise Boom(text)


def helper_cases():
    def with_logger(logger, fn):
        saved = z_ira.qksdklogger
        z_ira.qksdklogger = logger
        try:
            fn()
        finally:
            z_ira.qksdklogger = saved

    ok, fail = z_ira.c_status_ok, z_ira.c_status_fail
    case("status checks", "c_status_ok(0)", lambda: check(ok(0) is True, "ok"))
    case("status checks", "c_status_ok(3)", lambda: check(ok(status=3) is False, "not ok"))
    case("status checks", "c_status_ok(odd)", lambda: ok(odd("EqList", __eq__=lambda s, o: [o])))
    case("status checks", "c_status_fail(0)", lambda: check(fail(0) is False, "no failure"))
    case("status checks", "c_status_fail(3)", lambda: with_logger(Logger(), lambda: fail(3)))
    case("status checks", "c_status_fail(3, name)", lambda: with_logger(Logger(), lambda: fail(3, b"qki_run")))
    case(
        "status checks",
        "c_status_fail: logger raising",
        lambda: with_logger(FailingLogger(), lambda: raises(Boom, fail, 3, "qki_run")),
    )
    case("status checks", "c_status_fail: status not an int", lambda: raises(TypeError, fail, "3"))

    def with_text(text, fn):
        sim.set_text("qki_strerror", text)
        with_logger(Logger(), fn)

    case(
        "status checks",
        "c_status_fail: text not UTF-8",
        lambda: with_text(b"\xff", lambda: raises(UnicodeDecodeError, fail, 3)),
    )
    case("status checks", "c_status_fail: null text", lambda: with_text(None, lambda: fail(3)))
    case("status checks", "c_status_fail()", lambda: raises(TypeError, fail))
    case("status checks", "c_status_fail: too many", lambda: raises(TypeError, fail, 1, 2, 3))
    case(
        "status checks",
        "c_status_ok: comparison raises",
        lambda: raises(Boom, ok, odd("EqRaises", __eq__=boom, __hash__=object.__hash__)),
    )

    adapt = z_ira.adapt_to_python3

    def collect(*args, **kwargs):
        return args, kwargs

    def py2(fn):
        z_ira.IS_PY2 = True
        try:
            fn()
        finally:
            z_ira.IS_PY2 = False

    class Text(str):
        def encode(self, codec):
            return b"sub"

    case("adapter", "adapt_to_python3(func)", lambda: adapt(collect))
    case("adapter", "wrapper(str, keyword str)", lambda: adapt(collect)("a", 1, k="b"))
    case("adapter", "wrapper(many str)", lambda: adapt(collect)(*["s"] * 40))
    case("adapter", "wrapper(no str)", lambda: adapt(collect)(b"a", 1, k=None))
    case("adapter", "wrapper(str subclass)", lambda: adapt(collect)(Text("x")))
    case("adapter", "wrapper(non-ASCII)", lambda: raises(UnicodeEncodeError, adapt(collect), "a", "é"))
    case("adapter", "wrapper under IS_PY2", lambda: py2(lambda: adapt(collect)("a", k="b")))
    case("adapter", "adapted binding under IS_PY2", lambda: py2(lambda: raises(TypeError, z_ira.py_qki_set_token, "t")))
    case("adapter", "adapt_to_python3()", lambda: raises(TypeError, adapt))
    case("platform", "is_linux()", lambda: check(z_ira.is_linux() is True, "linux"))
    case("platform", "is_windows()", lambda: check(z_ira.is_windows() is False, "not windows"))
    case("platform", "is_linux(1)", lambda: raises(TypeError, z_ira.is_linux, 1))


# --- the module frame ---


def module_cases():
    def reimport():
        del sys.modules["z_ira"]
        check(importlib.import_module("z_ira") is z_ira, "the same module")

    case("module", "import after removal from sys.modules", reimport)
    case("module", "reload", lambda: check(importlib.reload(z_ira) is z_ira, "the same module"))


# --- records ---


def record_cases():
    names = ["ObjectLikeDict2", "BarLikeDict2", "TickLikeDict2", "QuoteItemLikeDict2"]
    for name in names:
        cls = getattr(z_ira, name)

        def use(cls=cls):
            data = {"symbol": "A", "quotes": [1]}
            rec = cls(data)
            rec.symbol, rec["close"], rec.extra = "B", 2.0, 3
            check((rec["symbol"], rec.close, rec.missing, rec.symbol) == ("B", 2.0, None, "B"), "values")
            check(str(rec) == str(data) and repr(rec) == repr(data), "text")
            rec.data = {}
            return rec

        def cycle(cls=cls):
            data = {}
            data["self"] = cls(data)

        def unset(cls=cls):
            rec = cls.__new__(cls)
            raises(AttributeError, getattr, rec, "symbol")

        def refusals(cls=cls):
            rec = cls({})
            raises(TypeError, iter, rec)
            raises(TypeError, len, rec)
            raises(AttributeError, delattr, rec, "nope")
            raises(TypeError, rec.__getitem__, [])
            raises(AttributeError, cls(None).__getitem__, "a")
            raises(TypeError, cls)

        def subclass(cls=cls):
            class Sub(cls):
                __slots__ = ("extra", "__weakref__")

                def __del__(self):
                    pass

            rec = Sub(data={"a": 1})  # by keyword: the bound path
            object.__setattr__(rec, "extra", [rec])
            check(rec.a == 1, "subclass read")

        case("records", f"{name}: use", use)
        case("records", f"{name}: subclass", subclass)
        case("records", f"{name}: in a cycle", cycle)
        case("records", f"{name}: data unset", unset)
        case("records", f"{name}: refusals", refusals)
        if name != "BarLikeDict2":
            case("records", f"{name}: in", lambda cls=cls: raises(TypeError, lambda: "a" in cls({})))
    bar = z_ira.BarLikeDict2

    def through_the_class():
        rec = bar({"close": 1})
        bar.__init__(self=rec, data={"close": 2})
        bar.__setattr__(self=rec, item="open", value=3)
        bar.close.fset(self=rec, value=4)
        check((bar.__getitem__(self=rec, item="open"), bar.close.fget(self=rec)) == (3, 4), "keyword calls")
        raises(TypeError, bar.__getitem__, item="x")

    def over_records():
        rec = bar({})
        rec.data = rec
        raises(RecursionError, getattr, rec, "close")
        raises(RecursionError, rec.__setitem__, "x", 1)
        raises(RecursionError, str, rec)
        rec.data = {}

    def overridden_reads():
        class Sub(bar):
            def __getattribute__(self, item):
                return {"k": 1} if item == "data" else object.__getattribute__(self, item)

        sub = Sub({})
        check((sub["k"], sub.k, "k" in sub) == (1, 1, True), "reads through the override")

    class EqualsEverything(str):
        __eq__ = lambda self, other: True  # noqa: E731
        __ne__ = lambda self, other: False  # noqa: E731
        __hash__ = str.__hash__

    def compared_name():
        rec = bar({})
        raises(AttributeError, setattr, rec, EqualsEverything("x"), 1)
        check(rec.data == {}, "mapping kept")

    case("records", "BarLikeDict2: methods through the class by keyword", through_the_class)
    case("records", "BarLikeDict2: over itself", over_records)
    case("records", "BarLikeDict2: subclass reading data its own way", overridden_reads)
    case("records", "BarLikeDict2: a name equal to everything", compared_name)
    case(
        "records",
        "BarLikeDict2: in",
        lambda: check(("a" in bar({"a": None}), "b" in bar({})) == (True, False), "membership"),
    )
    case("records", "BarLikeDict2: in, unhashable", lambda: raises(TypeError, lambda: [] in bar({})))


def collect_cases():
    for shape in BINDINGS:
        binding_cases(shape)
    member_cases()
    after_call_cases()
    breach_cases()
    loop_cases()
    helper_cases()
    module_cases()
    if hasattr(z_ira, "ObjectLikeDict2"):
        record_cases()


# --- the runner ---


def settle():
    sys._clear_type_cache()
    gc.collect()
    return sys.gettotalrefcount(), sys.getallocatedblocks()


_pool = {}


def pooled(n):
    """One int object per value, so that recording a delta allocates nothing after the first time."""
    return _pool.setdefault(n, n)


def hunt(fn, warmups, rounds, loops):
    """Reference and block deltas of the measured rounds."""
    total = warmups + rounds
    ref_deltas, block_deltas = [0] * total, [0] * total
    refs, blocks = settle()
    for i in range(total):
        fresh_sdk()
        for _ in range(loops):
            fn()
        after_refs, after_blocks = settle()
        ref_deltas[i] = pooled(after_refs - refs)
        block_deltas[i] = pooled(after_blocks - blocks)
        refs, blocks = after_refs, after_blocks
    return ref_deltas[warmups:], block_deltas[warmups:]


def leaks(deltas):
    return all(d >= 1 for d in deltas)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--warmups", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--loops", type=int, default=10, help="calls per round")
    parser.add_argument("-k", default="", help="only the cases whose family or label holds this text")
    parser.add_argument("-v", action="store_true", help="print every case")
    opts = parser.parse_args()
    if not hasattr(sys, "gettotalrefcount"):
        sys.exit("refleak.py needs a debug build of the interpreter (sys.gettotalrefcount)")

    # Quiet failure paths: failed events are printed and reported, warnings are errors.
    sys.excepthook = lambda *a: None
    sys.unraisablehook = lambda u: None
    warnings.simplefilter("error", DeprecationWarning)
    collect_cases()
    selected = [c for c in CASES if opts.k in c[0] or opts.k in c[1]]

    failed = []
    totals = defaultdict(lambda: [0, 0, 0, 0])  # family: cases, calls, refs, blocks
    for family, label, fn in selected:
        try:
            refs, blocks = hunt(fn, opts.warmups, opts.rounds, opts.loops)
        except Exception as e:  # a case that does not do what it says
            failed.append(f"{family}: {label}: {type(e).__name__}: {e}")
            print(f"FAIL  {family}: {label}: {type(e).__name__}: {e}")
            continue
        t = totals[family]
        t[0] += 1
        t[1] += opts.rounds * opts.loops
        t[2] += sum(refs)
        t[3] += sum(blocks)
        leaked = leaks(refs) or leaks(blocks)
        if leaked:
            failed.append(f"{family}: {label}: references {refs}, blocks {blocks}")
        if leaked or opts.v:
            print(f"{'LEAK' if leaked else 'ok  '}  {family}: {label}: references {refs}, blocks {blocks}")

    print(f"\n{'family':<20}{'cases':>7}{'calls':>9}{'refs/call':>12}{'blocks/call':>13}")
    for family, (cases, calls, refs, blocks) in totals.items():
        print(f"{family:<20}{cases:>7}{calls:>9}{refs / calls:>12.3f}{blocks / calls:>13.3f}")
    print(f"\n{len(selected) - len(failed)} passed, {len(failed)} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
