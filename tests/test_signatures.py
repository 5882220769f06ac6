"""Introspection: inspect.signature through each function's text signature, and the type stub that names
every parameter, down to the SDK call each function makes with arguments passed by those names.

The stub is the reference for parameter names and kinds here; mypy's stubtest compares it with the
module as a whole (scripts/check-stubs.sh).
"""

import ast
import inspect
import pathlib
import types

import pytest
import shapes
from test_request_response import MEMBERS, sdk_name
from zovor_sim import Pointer, Request

import z_ira

HERE = pathlib.Path(__file__).resolve().parent


def stub_path():
    """The stub installed with the module (the stub-only package z_ira-stubs), else the source tree's."""
    installed = pathlib.Path(z_ira.__file__).with_name("z_ira-stubs") / "__init__.pyi"
    return installed if installed.exists() else HERE.parent / "z_ira.pyi"


def stub_functions():
    """name -> [(parameter, annotation, default or inspect.Parameter.empty)] for each stub function."""
    functions = {}
    for node in ast.parse(stub_path().read_text()).body:
        if isinstance(node, ast.FunctionDef):
            args = node.args.args
            defaults = [inspect.Parameter.empty] * (len(args) - len(node.args.defaults)) + [
                ast.literal_eval(d) for d in node.args.defaults
            ]
            functions[node.name] = [(a.arg, ast.unparse(a.annotation), d) for a, d in zip(args, defaults)]
    return functions


STUB = stub_functions()
HELPERS = ["is_windows", "is_linux", "adapt_to_python3", "c_status_ok", "c_status_fail"]
FUNCTIONS = [n for n, v in vars(z_ira).items() if isinstance(v, types.BuiltinFunctionType)]
BINDINGS = [n for n in FUNCTIONS if n.startswith(("py_qki_", "py_get_", "py_stk_"))]
ADAPTED = [n for n in BINDINGS if getattr(z_ira, n).__name__ == "wrapper"]
DIRECT = [n for n in BINDINGS if n not in ADAPTED]
RAW = [n for n in FUNCTIONS if getattr(z_ira, n).__name__ == "wrap"]


def sample(annotation, position, name):
    """A value of a parameter type of the stub. No two parameters of a function get equal values, so an
    argument passed in another's place shows."""
    if annotation == "_Handler":
        return lambda kind, payload: None
    return {
        "_Text": name.encode(),
        "_AdaptedText": name.encode(),
        "SupportsInt": 100 + position,
        "_Float": position + 0.5,
        "object": True,
    }[annotation]


# The SDK function each function calls and the kinds of its parameters: the shapes shared with the other
# tests, the request/response members, and the two run-loop functions, which deliver no event here.
SDK_CALLS = {member: shapes.Shape(member, sdk_name(member), (("req", shapes.REQUEST),)) for member in MEMBERS}
SDK_CALLS.update(
    (s.name, s) for s in shapes.BINDINGS + [shapes.Shape("py_qki_run", "qki_run"), shapes.Shape("qki_poll", "qki_poll")]
)

# What the SDK receives for a value of each kind, as the call log shows it.
RECEIVED = {
    shapes.TEXT: bytes,
    shapes.REQUEST: lambda value: (len(value), value),
    shapes.I32: int,
    shapes.MODE: lambda value: value != 0,
    shapes.F64: float,
    shapes.FLAG: bool,
    shapes.ANY: lambda value: "callback",  # the module's own event callback, never the handler
}


def as_logged(arg):
    """A logged argument, a request as its length and bytes wherever they were stored."""
    if isinstance(arg, Request):
        return arg.length, arg.data
    if isinstance(arg, Pointer):
        return "callback" if arg.address else None
    return arg


def test_stub_declares_every_function_of_the_module():
    assert len(BINDINGS) == 181 and len(ADAPTED) == 60 and len(RAW) == 14
    assert set(STUB) == set(FUNCTIONS) == set(BINDINGS) | set(RAW) | set(HELPERS)


@pytest.mark.parametrize("name", DIRECT + HELPERS)
def test_signature_names_the_parameters_of_the_stub(name):
    parameters = list(inspect.signature(getattr(z_ira, name)).parameters.values())
    assert [(p.name, p.default) for p in parameters] == [(n, d) for n, _, d in STUB[name]]
    assert {p.kind for p in parameters} <= {inspect.Parameter.POSITIONAL_OR_KEYWORD}


def test_only_c_status_fail_has_a_default():
    defaults = {
        name: p.default
        for name in DIRECT + HELPERS
        for p in inspect.signature(getattr(z_ira, name)).parameters.values()
        if p.default is not inspect.Parameter.empty
    }
    assert defaults == {"c_status_fail": ""}


@pytest.mark.parametrize("name", ADAPTED)
def test_adapted_binding_takes_any_arguments(name):
    kinds = [p.kind for p in inspect.signature(getattr(z_ira, name)).parameters.values()]
    assert kinds == [inspect.Parameter.VAR_POSITIONAL, inspect.Parameter.VAR_KEYWORD]


@pytest.mark.parametrize("name", BINDINGS + RAW)
def test_stub_names_bind_by_keyword_and_reach_the_sdk(sim, mod, name):
    kwargs = {param: sample(annotation, i, param) for i, (param, annotation, _) in enumerate(STUB[name])}
    getattr(z_ira, name)(**kwargs)
    # The arguments in the SDK's order, from the shared shape: a stub name unknown to it fails here.
    shape = SDK_CALLS[name]
    converted = [RECEIVED[kind](kwargs[param]) for param, kind in shape.params]
    expected = tuple(converted[i] for i in shape.order) + shape.trailing
    assert [(c.name, tuple(map(as_logged, c.args))) for c in sim.calls()] == [(shape.sdk, expected)]
