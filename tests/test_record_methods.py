"""The record classes' methods and field accessors are functions, as in a class statement: called
through the class they take every parameter, self included, by position or by keyword; they read the
record's mapping as `self.data` would; and __setattr__ decides by comparing the name with "data"."""

import inspect
import pickle
import traceback

import pytest
from test_records import CLASSES, PARAMS, REFERENCE

import z_ira

NAMES = list(CLASSES)


def functions(name):
    """(qualified name, function, parameters, whether it is a method) of every function in the class namespace."""
    cls = getattr(z_ira, name)
    methods, fields, setters = CLASSES[name]
    for m in methods:
        yield f"{name}.{m}", cls.__dict__[m], PARAMS[m], True
    for f in fields:
        prop = cls.__dict__[f]
        yield f"{name}.{f}", prop.fget, ["self"], False
        if setters:
            yield f"{name}.{f}", prop.fset, ["self", "value"], False


ALL_FUNCTIONS = [case for name in NAMES for case in functions(name)]


@pytest.mark.parametrize(
    "qualname, function, params, method", ALL_FUNCTIONS, ids=[f"{q}/{len(p)}" for q, _, p, _ in ALL_FUNCTIONS]
)
def test_each_function_names_itself_as_a_function_of_the_class_statement(qualname, function, params, method):
    assert (function.__module__, function.__name__, function.__qualname__, function.__doc__) == (
        "z_ira",
        qualname.split(".")[1],
        qualname,
        None,
    )
    parameters = inspect.signature(function).parameters.values()
    assert [(p.name, p.kind) for p in parameters] == [(n, inspect.Parameter.POSITIONAL_OR_KEYWORD) for n in params]
    assert inspect.isroutine(function) and callable(function)
    if method:
        assert pickle.loads(pickle.dumps(function)) is function  # by reference, as functions are
    else:
        with pytest.raises(pickle.PicklingError):  # an accessor's name is its property's, as in Python
            pickle.dumps(function)


# Every function called through the class, with every argument by keyword (self too), against the same
# call on the class statement: the same result and the same mapping afterwards.
KEYWORD_CALLS = [
    ("__init__", lambda cls, r: cls.__init__(self=r, data={"fresh": 1})),
    ("__getitem__", lambda cls, r: cls.__getitem__(self=r, item="symbol")),
    ("__getattr__", lambda cls, r: cls.__getattr__(item="symbol", self=r)),
    ("__setitem__", lambda cls, r: cls.__setitem__(r, value=3, item="c")),
    ("__setattr__", lambda cls, r: cls.__setattr__(self=r, item="c", value=3)),
    ("__setattr__", lambda cls, r: cls.__setattr__(self=r, item="data", value={"other": 2})),
    ("__str__", lambda cls, r: cls.__str__(self=r)),
    ("__repr__", lambda cls, r: cls.__repr__(self=r)),
    ("__contains__", lambda cls, r: cls.__contains__(self=r, key="symbol")),
    ("symbol", lambda cls, r: cls.symbol.fget(self=r)),
    ("symbol", lambda cls, r: cls.symbol.fset(self=r, value="T")),
    ("bid_p", lambda cls, r: cls.bid_p.fget(self=r)),
]


def keyword_outcome(cls, call):
    d = {"symbol": "S", "bid_p": 1.5}
    r = cls(d)
    result = call(cls, r)
    return result, d, r.data


@pytest.mark.parametrize(
    "name, call",
    [(name, call) for name in NAMES for member, call in KEYWORD_CALLS if member in dir(getattr(z_ira, name))],
)
def test_every_parameter_binds_by_keyword_as_in_the_class_statement(name, call):
    cls = getattr(z_ira, name)
    assert keyword_outcome(cls, call) == keyword_outcome(REFERENCE[name], call)


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda cls, r: cls.__getitem__(item="x"), "__getitem__() takes exactly 2 positional arguments (0 given)"),
        (lambda cls, r: cls.__getitem__(r, self=r), "__getitem__() got multiple values for keyword argument 'self'"),
        (lambda cls, r: cls.__setattr__(r, "x", 1, 2), "__setattr__() takes exactly 3 positional arguments (4 given)"),
        (lambda cls, r: cls.__init__(), "__init__() takes exactly 2 positional arguments (0 given)"),
        (lambda cls, r: cls.symbol.fget(me=r), "symbol() got an unexpected keyword argument 'me'"),
        (lambda cls, r: cls.symbol.fset(value=1), "symbol() takes exactly 2 positional arguments (0 given)"),
    ],
)
def test_argument_errors_through_the_class(call, text):
    cls = z_ira.BarLikeDict2
    with pytest.raises(TypeError) as excinfo:
        call(cls, cls({}))
    assert str(excinfo.value) == text
    method = text.split("(")[0]
    assert f"z_ira.BarLikeDict2.{method}" in [f.name for f in traceback.extract_tb(excinfo.tb)]


@pytest.mark.parametrize("name", NAMES)
def test_functions_bind_to_instances_as_methods(name):
    cls = getattr(z_ira, name)
    rec = cls({"a": 1})
    bound = rec.__getitem__
    assert bound.__self__ is rec and bound.__func__ is cls.__dict__["__getitem__"]
    assert list(inspect.signature(bound).parameters) == ["item"]
    assert cls.__dict__["__getitem__"].__get__(None, cls) is cls.__dict__["__getitem__"]
    assert bound("a") == bound(item="a") == 1


# --- the mapping is read as self.data would read it ---

MAPPING_READERS = {
    "item": lambda r: r["k"],
    "unknown attribute": lambda r: r.k,
    "field": lambda r: r.close,
    "item assignment": lambda r: r.__setitem__("k2", 1),
    "attribute assignment": lambda r: setattr(r, "k3", 1),
    "str": str,
    "repr": repr,
    "membership": lambda r: "k" in r,
}

OVERRIDES = {
    "__getattribute__": (
        "class Sub(Base):\n"
        "    def __getattribute__(self, item):\n"
        "        return OTHER if item == 'data' else object.__getattribute__(self, item)"
    ),
    "property named data": "class Sub(Base):\n    data = property(lambda self: OTHER)",
}


def reading(base, source, reader):
    own, other = {"k": "own", "close": "own"}, {"k": "other", "close": "other"}
    namespace = {"Base": base, "OTHER": other}
    exec(source, namespace)
    sub = namespace["Sub"].__new__(namespace["Sub"])
    object.__setattr__(sub, "data", own) if "property" not in source else None
    try:
        result = ("ok", reader(sub))
    except Exception as e:  # noqa: BLE001 - the kind of failure is the outcome
        result = ("error", type(e))
    return result, own, other


@pytest.mark.parametrize(
    "name, reader",
    [("BarLikeDict2", r) for r in MAPPING_READERS]
    + [("ObjectLikeDict2", r) for r in MAPPING_READERS if r not in ("field", "membership")],
)
@pytest.mark.parametrize("override", OVERRIDES)
def test_inherited_methods_read_the_mapping_through_the_subclass(name, override, reader):
    got = reading(getattr(z_ira, name), OVERRIDES[override], MAPPING_READERS[reader])
    assert got == reading(REFERENCE[name], OVERRIDES[override], MAPPING_READERS[reader])
    assert got[0][0] == "ok"


def test_a_data_property_assigned_to_the_class_itself_is_used():
    cls = z_ira.ObjectLikeDict2
    rec = cls({"k": "own"})
    slot = cls.__dict__["data"]
    cls.data = property(lambda self: {"k": "class"})
    try:
        assert (rec["k"], rec.k, str(rec)) == ("class", "class", "{'k': 'class'}")
    finally:
        cls.data = slot
    assert (rec["k"], rec.k, str(rec)) == ("own", "own", "{'k': 'own'}")


# --- __setattr__ compares the name with "data" ---


class EqualsEverything(str):
    def __eq__(self, other):
        return True

    def __ne__(self, other):
        return False

    __hash__ = str.__hash__


class DiffersFromEverything(str):
    def __eq__(self, other):
        return False

    def __ne__(self, other):
        return True

    __hash__ = str.__hash__


class Data(str):
    """A str subclass spelling "data" that compares as str does."""


@pytest.mark.parametrize(
    "item",
    [EqualsEverything("x"), EqualsEverything("data"), DiffersFromEverything("data"), Data("data"), "data", "x"],
    ids=repr,
)
@pytest.mark.parametrize("name", NAMES)
def test_setattr_decides_by_comparison_as_in_the_class_statement(name, item):
    def outcome(cls):
        first, second = {"a": 1}, {"b": 2}
        rec = cls(first)
        try:
            setattr(rec, item, second)
            result = "ok"
        except Exception as e:  # noqa: BLE001 - the kind of failure is the outcome
            result = type(e)
        return result, rec.data, first

    got = outcome(getattr(z_ira, name))
    assert got == outcome(REFERENCE[name])
    assert got[1] in ({"a": 1}, {"b": 2}, {"a": 1, item: {"b": 2}})  # the mapping is never lost to anything else


def test_a_name_equal_to_everything_never_replaces_the_mapping():
    rec = z_ira.BarLikeDict2({"a": 1})
    with pytest.raises(AttributeError):
        setattr(rec, EqualsEverything("x"), 5)
    assert rec.data == {"a": 1}
