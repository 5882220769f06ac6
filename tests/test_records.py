"""The market-data record classes: a mapping read and written through items and attributes."""

import gc
import inspect
import re
import sys
import textwrap
import traceback
import weakref

import pytest
from child import run_python

import z_ira

OBJECT_METHODS = ["__init__", "__getitem__", "__getattr__", "__setitem__", "__setattr__", "__str__", "__repr__"]
FIELD_METHODS = ["__init__", "__getitem__", "__setitem__", "__getattr__", "__setattr__", "__str__", "__repr__"]
BAR_METHODS = [
    "__init__",
    "__getitem__",
    "__setitem__",
    "__contains__",
    "__getattr__",
    "__setattr__",
    "__str__",
    "__repr__",
]
BAR_FIELDS = [
    "symbol",
    "eob",
    "bob",
    "open",
    "close",
    "high",
    "low",
    "volume",
    "amount",
    "pre_close",
    "position",
    "frequency",
    "receive_local_time",
]
TICK_FIELDS = [
    "quotes",
    "symbol",
    "created_at",
    "price",
    "open",
    "high",
    "low",
    "cum_volume",
    "cum_amount",
    "cum_position",
    "last_amount",
    "last_volume",
    "trade_type",
    "receive_local_time",
]
QUOTE_FIELDS = ["bid_p", "bid_v", "ask_p", "ask_v"]

# name: (methods in namespace order, field properties in order, whether the properties have setters)
CLASSES = {
    "ObjectLikeDict2": (OBJECT_METHODS, [], False),
    "BarLikeDict2": (BAR_METHODS, BAR_FIELDS, True),
    "TickLikeDict2": (FIELD_METHODS, TICK_FIELDS, True),
    "QuoteItemLikeDict2": (FIELD_METHODS, QUOTE_FIELDS, False),
}
PARAMS = {
    "__init__": ["self", "data"],
    "__getitem__": ["self", "item"],
    "__getattr__": ["self", "item"],
    "__setitem__": ["self", "item", "value"],
    "__setattr__": ["self", "item", "value"],
    "__str__": ["self"],
    "__repr__": ["self"],
    "__contains__": ["self", "key"],
}

BODIES = {
    "__init__": "self.data = data",
    "__getitem__": "return self.data.get(item)",
    "__getattr__": "return self.data.get(item)",
    "__setitem__": "self.data[item] = value",
    "__setattr__": (
        "if item != 'data':\n    self.data[item] = value\nelse:\n    super({cls}, self).__setattr__(item, value)"
    ),
    "__str__": "return self.data.__str__()",
    "__repr__": "return self.data.__repr__()",
    "__contains__": "return key in self.data",
}


def class_statement(name):
    """The same class written as a Python class statement."""
    methods, fields, setters = CLASSES[name]
    lines = [f"class {name}:", "    __slots__ = ['data']"]
    for m in methods:
        lines.append(f"    def {m}({', '.join(PARAMS[m])}):")
        lines.append(textwrap.indent(BODIES[m].format(cls=name), " " * 8))
    for f in fields:
        lines += ["    @property", f"    def {f}(self):", f"        return self.data.get({f!r})"]
        if setters:
            lines += [f"    @{f}.setter", f"    def {f}(self, value):", f"        self.data[{f!r}] = value"]
    namespace = {"__name__": "z_ira"}
    exec("\n".join(lines), namespace)
    return namespace[name]


REFERENCE = {name: class_statement(name) for name in CLASSES}
NAMES = list(CLASSES)


@pytest.fixture(params=NAMES)
def name(request):
    return request.param


@pytest.fixture
def cls(name):
    return getattr(z_ira, name)


def run_fresh(script):
    """Runs a script that changes a class in an interpreter of its own; it must end cleanly."""
    done = run_python(script)
    assert done.returncode == 0, done.stderr


def entries(excinfo):
    return [frame.name for frame in traceback.extract_tb(excinfo.tb)]


# --- the classes as seen from Python ---


def test_class_facts(name, cls):
    assert type(cls) is type
    assert (cls.__name__, cls.__qualname__, cls.__module__) == (name, name, "z_ira")
    assert cls.__bases__ == (object,) and cls.__mro__ == (cls, object)
    assert cls.__doc__ is None
    assert cls.__slots__ == ["data"] and type(cls.__slots__) is list
    assert repr(cls) == f"<class 'z_ira.{name}'>"


def test_namespace_is_that_of_the_class_statement(name, cls):
    # 3.13 also records where a class statement starts in its source file: these classes have none.
    assert list(cls.__dict__) == [key for key in REFERENCE[name].__dict__ if key != "__firstlineno__"]
    if sys.version_info >= (3, 13):
        assert cls.__static_attributes__ == REFERENCE[name].__static_attributes__ == ("data",)
    for absent in ("__delitem__", "__delattr__", "__iter__", "__getattribute__", "__len__", "__eq__", "__hash__"):
        assert absent not in cls.__dict__
    assert "__getattr__" in cls.__dict__
    assert ("__contains__" in cls.__dict__) == (name == "BarLikeDict2")


def test_classes_are_created_in_order_and_unrelated():
    names = [n for n in vars(z_ira) if n.endswith("LikeDict2")]
    assert names == ["QuoteItemLikeDict2", "TickLikeDict2", "BarLikeDict2", "ObjectLikeDict2"]
    classes = [getattr(z_ira, n) for n in names]
    for a in classes:
        for b in classes:
            assert issubclass(a, b) == (a is b)
    assert not isinstance(z_ira.BarLikeDict2({}), z_ira.ObjectLikeDict2)


def test_methods(name, cls):
    methods = CLASSES[name][0]
    for m in methods:
        method = cls.__dict__[m]
        assert (method.__name__, method.__qualname__, method.__doc__) == (m, f"{name}.{m}", None)
        assert list(inspect.signature(method).parameters) == PARAMS[m]
        assert list(inspect.signature(getattr(cls({}), m)).parameters) == PARAMS[m][1:]


def test_field_properties(name, cls):
    _, fields, setters = CLASSES[name]
    assert [k for k, v in cls.__dict__.items() if isinstance(v, property)] == fields
    for f in fields:
        prop = cls.__dict__[f]
        assert type(prop) is property and prop.fdel is None and prop.__doc__ is None
        assert (prop.fset is not None) == setters
        for accessor in filter(None, (prop.fget, prop.fset)):
            assert (accessor.__name__, accessor.__qualname__, accessor.__doc__) == (f, f"{name}.{f}", None)
        assert f in dir(cls)


# --- arguments ---


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda c, r: c(), "__init__() takes exactly 2 positional arguments (1 given)"),
        (lambda c, r: c({}, {}), "__init__() takes exactly 2 positional arguments (3 given)"),
        (lambda c, r: c(datum={}), "__init__() got an unexpected keyword argument 'datum'"),
        (lambda c, r: c({}, data={}), "__init__() got multiple values for keyword argument 'data'"),
        (lambda c, r: r.__init__(), "__init__() takes exactly 2 positional arguments (1 given)"),
        (lambda c, r: r.__getitem__(), "__getitem__() takes exactly 2 positional arguments (1 given)"),
        (lambda c, r: r.__getattr__("a", "b"), "__getattr__() takes exactly 2 positional arguments (3 given)"),
        (lambda c, r: r.__setitem__(item="a"), "__setitem__() takes exactly 3 positional arguments (2 given)"),
        (lambda c, r: r.__setattr__(value=1), "__setattr__() takes exactly 3 positional arguments (1 given)"),
        (lambda c, r: r.__str__(1), "__str__() takes exactly 1 positional argument (2 given)"),
        (lambda c, r: r.__repr__(x=1), "__repr__() got an unexpected keyword argument 'x'"),
    ],
)
def test_argument_errors(name, cls, call, text):
    with pytest.raises(TypeError) as excinfo:
        call(cls, cls({}))
    assert str(excinfo.value) == text
    method = text.split("(")[0]
    assert f"z_ira.{name}.{method}" in entries(excinfo)


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda b: b.__contains__(), "__contains__() takes exactly 2 positional arguments (1 given)"),
        (lambda b: type(b).close.fget(b, 1), "close() takes exactly 1 positional argument (2 given)"),
        (lambda b: type(b).close.fset(b), "close() takes exactly 2 positional arguments (1 given)"),
    ],
)
def test_argument_errors_of_bar(call, text):
    with pytest.raises(TypeError, match=re.escape(text)):
        call(z_ira.BarLikeDict2({}))


def test_arguments_by_keyword(cls):
    d = {"a": 1}
    rec = cls(data=d)
    assert rec.data is d
    assert rec.__getitem__(item="a") == 1 and rec.__getattr__(item="a") == 1
    rec.__setitem__(item="b", value=2)
    rec.__setattr__(value=3, item="c")
    assert d == {"a": 1, "b": 2, "c": 3}
    cls.__init__(rec, data={"z": 0})
    assert rec.z == 0


# --- shared behaviour ---


def test_reads(cls):
    rec = cls({"a": 1})
    assert (rec["a"], rec.a, rec["b"], rec.b) == (1, 1, None, None)
    assert getattr(rec, "b", 5) is None
    assert all(hasattr(rec, n) for n in ("b", "__dict__", "__weakref__", "__iter__", "keys"))
    assert rec.__dict__ is None and rec.keys is None
    with pytest.raises(TypeError):
        rec.keys()


def test_class_names_shadow_entries(cls):
    d = {"__init__": "entry", "data": "entry", "__slots__": "entry"}
    rec = cls(d)
    assert rec.data is d and rec.__slots__ == ["data"] and callable(rec.__init__)
    assert rec["__init__"] == rec["data"] == "entry"


def test_writes_go_to_the_shared_mapping(cls):
    d = {"a": 1}
    rec, other_holder = cls(d), cls(d)
    rec.a = 2
    rec["b"] = 3
    rec.__init__ = 4  # every name but "data" is an entry
    assert d == {"a": 2, "b": 3, "__init__": 4} and other_holder.a == 2
    rec["data"] = 5
    assert d["data"] == 5 and rec.data is d


def test_rebinding_data(cls):
    first, second = {"a": 1}, {"a": 2}
    rec = cls(first)
    rec.data = second
    assert rec.a == 2 and first == {"a": 1}
    rec.__setattr__("data", first)
    assert rec.data is first


def test_text_is_the_mappings(cls):
    d = {"a": 1}
    assert str(cls(d)) == repr(cls(d)) == repr(d)

    class Texts(dict):
        def __str__(self):
            return "str of mapping"

        def __repr__(self):
            return "repr of mapping"

    rec = cls(Texts())
    assert (str(rec), repr(rec), f"{rec}") == ("str of mapping", "repr of mapping", "str of mapping")


def test_identity_equality_and_deletion(cls):
    d = {"a": 1}
    r1, r2 = cls(d), cls(d)
    assert r1 != r2 and r1 == r1 and hash(r1) != hash(r2)
    with pytest.raises(TypeError):
        len(r1)
    with pytest.raises(AttributeError):
        del r1["a"]
    with pytest.raises(AttributeError):
        del r1.a
    assert d == {"a": 1}


def test_other_mappings_are_asked_through_their_own_methods(cls):
    class Recording(dict):
        def __init__(self):
            super().__init__()
            self.asked = []

        def get(self, key):
            self.asked.append(key)
            return f"got {key}"

    m = Recording()
    rec = cls(m)
    assert (rec["x"], rec.y) == ("got x", "got y") and m.asked == ["x", "y"]
    rec.z = 1
    assert dict(m) == {"z": 1}


def test_records_are_small_and_never_copy(cls):
    class S:
        __slots__ = ["data"]

    d = {"a": 1}
    rec = cls(d)
    assert rec.data is d
    assert sys.getsizeof(rec) <= sys.getsizeof(S())


# --- the field classes ---


def test_bar_fields_and_membership():
    d = {"symbol": "SHSE.600000", "open": 10.0, "volume": None}
    bar = z_ira.BarLikeDict2(d)
    assert bar.symbol == bar["symbol"] == bar.symbol == "SHSE.600000"
    assert bar.close is None and bar.volume is None
    assert ("volume" in bar, "close" in bar, "close" not in bar) == (True, False, True)
    assert bar.__contains__("open") is True and bar.__contains__("x") is False
    bar.close = 2.0
    bar["high"] = 3.0
    bar.extra = 4
    assert (d["close"], d["high"], bar.extra) == (2.0, 3.0, 4)


class Truthy:
    """A membership answer that is true without being True."""

    def __contains__(self, key):
        return 1


def test_bar_membership_is_a_bool():
    assert z_ira.BarLikeDict2(Truthy()).__contains__("x") is True


def test_bar_membership_asks_a_dict_subclass_its_own_way():
    class Everything(dict):
        def __contains__(self, key):
            return True

    assert ("x" in z_ira.BarLikeDict2(Everything()), "x" in z_ira.BarLikeDict2({})) == (True, False)


@pytest.mark.parametrize("name, field", [("BarLikeDict2", "symbol"), ("TickLikeDict2", "price")])
def test_setter_reached_by_objects_assignment(name, field):
    d = {}
    rec = getattr(z_ira, name)(d)
    object.__setattr__(rec, field, 7)
    assert d == {field: 7}
    with pytest.raises(AttributeError):
        delattr(rec, field)
    assert d == {field: 7}


def test_tick_quotes_are_not_wrapped():
    quotes = [z_ira.QuoteItemLikeDict2({"bid_p": 1.5})]
    d = {"quotes": quotes}
    tick = z_ira.TickLikeDict2(d)
    assert tick.quotes is quotes
    tick.cum_volume = 10
    assert d["cum_volume"] == 10
    tick["cum_volume"] = 11
    assert tick.cum_volume == 11
    assert str(tick) == repr(tick) == "{'quotes': [{'bid_p': 1.5}], 'cum_volume': 11}"


def test_quote_fields_are_read_only_below_setattr():
    d = {"bid_p": 1.5}
    quote = z_ira.QuoteItemLikeDict2(d)
    assert quote["bid_p"] == quote.bid_p == quote.bid_p == 1.5
    assert quote.ask_p is None and quote["ask_p"] is None
    quote.bid_p = 2.5
    quote["ask_v"] = 3
    assert d == {"bid_p": 2.5, "ask_v": 3}
    with pytest.raises(AttributeError):
        object.__setattr__(quote, "bid_p", 9)
    with pytest.raises(AttributeError):
        del quote.bid_p
    assert d == {"bid_p": 2.5, "ask_v": 3}


# --- faults ---


def membership(rec):
    return "a" in rec


@pytest.mark.parametrize("operation", [iter, list, reversed, lambda r: [*r], membership])
def test_no_iteration_and_no_membership_without_contains(cls, operation):
    if cls is z_ira.BarLikeDict2 and operation is membership:
        assert membership(cls({"a": None})) is True
        return

    class Sub(cls):
        pass

    for rec in (cls({"a": 1}), Sub({"a": 1})):
        with pytest.raises(TypeError, match="iterable|reversible"):
            operation(rec)


@pytest.mark.parametrize("make_unset", [lambda c: object.__new__(c), lambda c: _deleted(c({}))])
@pytest.mark.parametrize(
    "operation",
    [
        lambda r: r.data,
        lambda r: r.anything,
        lambda r: r.close,
        lambda r: r["x"],
        lambda r: str(r),
        lambda r: repr(r),
        lambda r: r.__getattr__("x"),
        lambda r: setattr(r, "x", 1),
        lambda r: r.__setitem__("x", 1),
    ],
)
def test_unset_data_raises_attribute_error(cls, make_unset, operation):
    rec = make_unset(cls)
    with pytest.raises(AttributeError, match="'data'"):
        operation(rec)
    rec.data = {"x": 2}
    assert rec.x == 2


def _deleted(rec):
    del rec.data
    return rec


def test_unset_data_membership():
    with pytest.raises(AttributeError, match="'data'"):
        "x" in object.__new__(z_ira.BarLikeDict2)


class Failing(dict):
    error = LookupError("from the mapping")

    def get(self, key):
        raise self.error


@pytest.mark.parametrize(
    "mapping, operation, error",
    [
        ({}, lambda r: r[[]], TypeError),
        ({}, lambda r: r.__setitem__([], 1), TypeError),
        ({}, lambda r: r.__getattr__([]), TypeError),
        (None, lambda r: r.x, AttributeError),
        (None, lambda r: r["x"], AttributeError),
        (None, lambda r: setattr(r, "x", 1), TypeError),
        (Failing(), lambda r: r.x, LookupError),
        (Failing(), lambda r: r.close, LookupError),
    ],
)
def test_mapping_errors_propagate_and_leave_the_record(cls, mapping, operation, error):
    rec = cls(mapping)
    with pytest.raises(error) as excinfo:
        operation(rec)
    if isinstance(mapping, Failing):
        assert excinfo.value is Failing.error
    assert rec.data is mapping and (mapping is None or mapping == {})


def test_bar_membership_errors_propagate():
    with pytest.raises(TypeError, match="unhashable"):
        [] in z_ira.BarLikeDict2({})


@pytest.mark.parametrize(
    "operation, method",
    [
        (lambda r: r[[]], "__getitem__"),
        (lambda r: r.__getitem__([]), "__getitem__"),
        (lambda r: r.__getattr__([]), "__getattr__"),
        (lambda r: r.missing, "__getattr__"),
        (lambda r: r.__setitem__([], 1), "__setitem__"),
        (lambda r: r.__setattr__([], 1), "__setattr__"),
        (lambda r: setattr(r, "x", 1), "__setattr__"),
        (lambda r: str(r), "__str__"),
        (lambda r: repr(r), "__repr__"),
        (lambda r: [] in r, "__contains__"),
        (lambda r: r.close, "close"),
        (lambda r: type(r).close.fset(r, 1), "close"),
    ],
)
def test_errors_carry_the_methods_traceback_entry(operation, method):
    class Broken(dict):
        def get(self, key):
            raise KeyError(key)

        def __setitem__(self, key, value):
            raise KeyError(key)

        def __str__(self):
            raise KeyError("str")

        def __repr__(self):
            raise KeyError("repr")

    bar = z_ira.BarLikeDict2(Broken())
    with pytest.raises((KeyError, TypeError)) as excinfo:
        operation(bar)
    assert f"z_ira.BarLikeDict2.{method}" in entries(excinfo)


def test_mapping_rebound_while_it_is_asked(cls):
    class Key:
        def __hash__(self):
            return hash("a")

        def __eq__(self, other):
            rec.data = {"b": 2}  # drops the record's only reference to the mapping being searched
            return True

    rec = cls({"a": 1})
    assert rec[Key()] == 1
    assert rec.data == {"b": 2}


def test_records_are_collected_in_cycles(cls):
    class Mapping(dict):
        pass

    m = Mapping()
    rec = cls(m)
    m["self"] = rec
    assert gc.is_tracked(rec)
    gone = weakref.ref(m)
    del m, rec
    gc.collect()
    assert gone() is None


def test_long_chains_of_records_are_freed(cls):
    class Innermost(dict):  # a dict that takes weak references
        pass

    innermost = Innermost()
    freed = weakref.ref(innermost)
    gc.collect()
    before = sys.getallocatedblocks()
    rec = cls(innermost)
    del innermost
    for _ in range(1_000_000):
        rec = cls(rec)  # each record's mapping is the previous record
    del rec  # freed without recursing once per link
    assert freed() is None
    # A record kept per link would show as a million blocks.
    assert sys.getallocatedblocks() - before < 1000


def test_records_release_their_class_and_mapping(cls):
    m = {}
    before = sys.getrefcount(cls), sys.getrefcount(m)
    records = [cls(m) for _ in range(100)] + [cls.__new__(cls) for _ in range(100)]
    del records
    assert (sys.getrefcount(cls), sys.getrefcount(m)) == before


def test_subclass_instances_are_freed_with_what_they_add(cls):
    class Sub(cls):
        __slots__ = ("extra", "__weakref__")

        def __del__(self):
            finalized.append(self.data)

    finalized = []
    m, extra = {"k": 1}, {}
    before = sys.getrefcount(m), sys.getrefcount(extra), sys.getrefcount(Sub)
    sub = Sub(m)
    object.__setattr__(sub, "extra", extra)  # the record's own __setattr__ would store it in the mapping
    ref = weakref.ref(sub)
    del sub
    assert ref() is None and finalized == [m]
    finalized.clear()
    assert (sys.getrefcount(m), sys.getrefcount(extra), sys.getrefcount(Sub)) == before


def test_finalizer_assigned_to_the_class_runs_and_may_resurrect():
    # In a fresh interpreter: the class itself is changed.
    script = textwrap.dedent("""
        import gc, sys, z_ira
        B = z_ira.BarLikeDict2
        kept = []
        B.__del__ = lambda self: kept.append(self)
        refs = sys.getrefcount(B)
        bar = B({"close": 1})
        del bar
        assert len(kept) == 1 and kept[0].close == 1 and gc.is_tracked(kept[0])
        del B.__del__
        kept.clear()
        gc.collect()
        assert sys.getrefcount(B) == refs
    """)
    run_fresh(script)


def test_super_names_the_class_by_its_module_global(mod):
    cls = mod.ObjectLikeDict2
    rec = cls({})
    mod.ObjectLikeDict2 = int
    with pytest.raises(TypeError, match="super"):
        rec.data = {}
    with pytest.raises(TypeError, match="super"):
        cls({})
    del mod.ObjectLikeDict2
    with pytest.raises(NameError, match="name 'ObjectLikeDict2' is not defined"):
        rec.data = {}
    rec.x = 1  # other names never ask for the class
    assert rec.data == {"x": 1}


# --- subclasses behave as subclasses of the class statement ---

SUBCLASSES = {
    "plain": "class Sub(Base):\n    pass",
    "slots": "class Sub(Base):\n    __slots__ = ()",
    "own getattr": "class Sub(Base):\n    def __getattr__(self, item):\n        return ('sub', item)",
    "own getattribute": (
        "class Sub(Base):\n    def __getattribute__(self, item):\n"
        "        return 'mine' if item == 'symbol' else super().__getattribute__(item)"
    ),
    "own setattr": (
        "class Sub(Base):\n    def __setattr__(self, item, value):\n"
        "        super().__setattr__(item, value if item == 'data' else ('sub', value))"
    ),
    "own properties": (
        "class Sub(Base):\n    close = property(lambda self: 'sub close')\n"
        "    extra = property(lambda self: self.data.get('open'))"
    ),
    "own getitem": "class Sub(Base):\n    def __getitem__(self, item):\n        return ('sub', item)",
    "own init": (
        "class Sub(Base):\n    def __init__(self, data, tag='t'):\n"
        "        super().__init__(data)\n        object.__setattr__(self, 'data', dict(data, tag=tag))"
    ),
    "own str": "class Sub(Base):\n    def __str__(self):\n        return 'sub'\n    __repr__ = __str__",
}

OPERATIONS = [
    lambda s: s.symbol,
    lambda s: s.close,
    lambda s: s.open,
    lambda s: s.extra,
    lambda s: s.unknown,
    lambda s: s["open"],
    lambda s: s["symbol"],
    lambda s: getattr(s, "__dict__", "no dict"),
    lambda s: str(s),
    lambda s: repr(s),
    lambda s: setattr(s, "x", 1),
    lambda s: s.__setitem__("y", 2),
    lambda s: delattr(s, "x"),
    lambda s: object.__setattr__(s, "symbol", 3),
    lambda s: setattr(s, "data", {"fresh": 1}),
    lambda s: s.fresh,
    lambda s: s.__getattr__("open"),
]


def outcomes(base, source):
    namespace = {"Base": base}
    exec(source, namespace)
    d = {"symbol": "S", "open": 1.0, "volume": None}
    sub = namespace["Sub"](d)
    results = [("in", "open" in sub, "close" in sub)] if base.__name__ == "BarLikeDict2" else []
    for operation in OPERATIONS:
        try:
            results.append(("ok", operation(sub)))
        except Exception as e:  # noqa: BLE001 - the kind of failure is the outcome
            results.append(("error", type(e)))
        results.append(("mapping", dict(d), dict(sub.data) if isinstance(sub.data, dict) else None))
    return results


@pytest.mark.parametrize("source", SUBCLASSES.values(), ids=SUBCLASSES.keys())
def test_subclasses_behave_as_with_the_class_statement(name, cls, source):
    assert outcomes(cls, source) == outcomes(REFERENCE[name], source)


def test_assigning_dunders_on_the_class_overrides_it():
    # In a fresh interpreter: the class itself is changed.
    script = textwrap.dedent("""
        import z_ira
        B = z_ira.BarLikeDict2
        bar = B({"close": 1})
        B.__getattr__ = lambda self, item: ("patched", item)
        assert bar.foo == ("patched", "foo") and bar.close == 1
        B.close = property(lambda self: "patched close")
        assert bar.close == "patched close"
        B.__getitem__ = lambda self, item: ("item", item)
        assert bar["x"] == ("item", "x")
        B.__setattr__ = lambda self, item, value: object.__setattr__(self, "data", {item: value})
        bar.q = 5
        assert bar.data == {"q": 5}
        B.__init__ = lambda self, data: object.__setattr__(self, "data", {"init": data})
        assert B(1).data == {"init": 1}
        B.__str__ = lambda self: "text"
        assert str(bar) == "text"
        del B.__getattr__
        try:
            bar.foo
        except AttributeError:
            pass
        else:
            raise AssertionError("__getattr__ still answers")
    """)
    run_fresh(script)
