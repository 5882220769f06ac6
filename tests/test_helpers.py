"""The Python-level helpers: the str-to-ASCII adapter, the platform tests and the status checks."""

import builtins
import logging
import platform
import traceback
import types

import pytest
from child import run_python

import z_ira


def entries(exc_info):
    """The function names of an exception's traceback entries, innermost last."""
    return [frame.name for frame in traceback.extract_tb(exc_info.value.__traceback__)]


class Recorder:
    """A plain Python function to adapt: remembers every call."""

    def __init__(self):
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return "result"


@pytest.fixture
def recorder():
    return Recorder()


# --- adapt_to_python3 ---


def test_adapter_docstring_is_one_line_of_chinese_between_indents():
    doc = z_ira.adapt_to_python3.__doc__
    assert doc.startswith("\n     ") and doc.endswith("\n     ")
    line = doc[len("\n     ") : -len("\n     ")]
    assert "\n" not in line and line.strip() == line
    assert any("\u4e00" <= c <= "\u9fff" for c in line)


@pytest.mark.parametrize("wrapped", ["binding", "python function"])
def test_wrapper_names(recorder, wrapped):
    wrapper = z_ira.py_qki_place_order if wrapped == "binding" else z_ira.adapt_to_python3(recorder)
    assert wrapper.__name__ == "wrapper"
    assert wrapper.__qualname__ == "adapt_to_python3.<locals>.wrapper"
    assert wrapper.__module__ == "z_ira"
    assert wrapper.__doc__ is None


def test_adapter_takes_func_by_keyword(recorder):
    assert z_ira.adapt_to_python3(func=recorder)("a") == "result"
    assert recorder.calls == [((b"a",), {})]


@pytest.mark.parametrize(
    "args, kwargs, text",
    [
        ((), {}, "adapt_to_python3() takes exactly 1 positional argument (0 given)"),
        ((len, len), {}, "adapt_to_python3() takes exactly 1 positional argument (2 given)"),
        ((), {"fn": len}, "adapt_to_python3() got an unexpected keyword argument 'fn'"),
    ],
)
def test_adapter_argument_errors(args, kwargs, text):
    with pytest.raises(TypeError) as info:
        z_ira.adapt_to_python3(*args, **kwargs)
    assert str(info.value) == text
    assert entries(info)[-1] == "z_ira.adapt_to_python3"


def test_str_arguments_become_ascii_bytes_and_others_pass_as_they_are(recorder):
    kept = [b"raw", bytearray(b"ba"), 5, 2.5, None, ["inner str"], ("t",)]
    wrapper = z_ira.adapt_to_python3(recorder)
    assert wrapper("first", *kept, "last", key="value", other=kept[0]) == "result"
    ((args, kwargs),) = recorder.calls
    assert args[0] == b"first" and type(args[0]) is bytes
    assert args[-1] == b"last"
    # Everything that is not a str is handed on as the very same object; containers are not examined.
    assert all(got is given for got, given in zip(args[1:-1], kept))
    assert kwargs == {"key": b"value", "other": b"raw"} and kwargs["other"] is kept[0]


def test_without_str_the_arguments_are_handed_on_unchanged(recorder):
    obj = object()
    z_ira.adapt_to_python3(recorder)(obj, b"b", k=obj)
    ((args, kwargs),) = recorder.calls
    assert args[0] is obj and kwargs["k"] is obj


def test_str_subclass_is_encoded_through_its_own_encode(recorder):
    class Shouting(str):
        def encode(self, encoding):
            return b"custom " + encoding.encode()

    z_ira.adapt_to_python3(recorder)(Shouting("x"), key=Shouting("y"))
    assert recorder.calls == [((b"custom ascii",), {"key": b"custom ascii"})]


def test_many_arguments_with_a_late_str(recorder):
    numbers = list(range(20))
    z_ira.adapt_to_python3(recorder)(*numbers, "s", *numbers, k="t")
    assert recorder.calls == [((*numbers, b"s", *numbers), {"k": b"t"})]


@pytest.mark.parametrize("arg", ["plain", b"plain"])
def test_bound_method_receives_its_instance(arg):
    class Host:
        def method(self, value, *, key):
            return self, value, key

    host = Host()
    assert z_ira.adapt_to_python3(host.method)(arg, key="k") == (host, b"plain", b"k")


def test_classic_call_protocol(recorder):
    wrapper = z_ira.adapt_to_python3(recorder)
    type(wrapper).__call__(wrapper, "a", k="b")
    assert recorder.calls == [((b"a",), {"k": b"b"})]


@pytest.mark.parametrize("args, kwargs", [(("é",), {}), (("ok", b"x"), {"k": "naïve"})], ids=["positional", "keyword"])
def test_non_ascii_str_raises_before_the_call(recorder, args, kwargs):
    with pytest.raises(UnicodeEncodeError) as info:
        z_ira.adapt_to_python3(recorder)(*args, **kwargs)
    assert entries(info)[-1] == "z_ira.adapt_to_python3.wrapper"
    assert recorder.calls == []


@pytest.mark.parametrize("args, kwargs", [(("é",), {}), ((), {"token": "naïve"})], ids=["positional", "keyword"])
def test_non_ascii_str_never_reaches_the_sdk(sim, args, kwargs):
    with pytest.raises(UnicodeEncodeError):
        z_ira.py_qki_set_token(*args, **kwargs)
    assert sim.calls() == []


def test_adapted_binding_receives_str_as_bytes(sim):
    assert z_ira.py_qki_set_token("tok") == 0
    assert z_ira.py_qki_set_token(token="kw") == 0
    assert z_ira.py_qki_set_token(b"raw") == 0
    assert sim.calls() == [("qki_set_token", (b"tok",)), ("qki_set_token", (b"kw",)), ("qki_set_token", (b"raw",))]


@pytest.mark.parametrize(
    "args, kwargs, text",
    [
        ((), {}, "py_qki_set_token() takes exactly 1 positional argument (0 given)"),
        (("a", "b"), {}, "py_qki_set_token() takes exactly 1 positional argument (2 given)"),
        (("a",), {"token": "b"}, "py_qki_set_token() got multiple values for keyword argument 'token'"),
        ((), {"tok": "b"}, "py_qki_set_token() got an unexpected keyword argument 'tok'"),
    ],
)
def test_argument_errors_name_the_wrapped_binding(sim, args, kwargs, text):
    with pytest.raises(TypeError) as info:
        z_ira.py_qki_set_token(*args, **kwargs)
    assert str(info.value) == text
    assert entries(info)[-2:] == ["z_ira.adapt_to_python3.wrapper", "z_ira.py_qki_set_token"]
    assert sim.calls() == []


def test_exception_from_the_wrapped_function_passes_through_the_wrapper():
    def failing(value):
        raise LookupError(value)

    with pytest.raises(LookupError) as info:
        z_ira.adapt_to_python3(failing)("x")
    assert info.value.args == (b"x",)
    assert entries(info)[-2:] == ["z_ira.adapt_to_python3.wrapper", "failing"]


def test_is_py2_true_hands_str_on_unchanged(mod, sim, recorder):
    mod.IS_PY2 = True
    assert mod.adapt_to_python3(recorder)("s", k="t") == "result"
    assert recorder.calls == [(("s",), {"k": "t"})]
    with pytest.raises(TypeError, match="expected bytes, str found"):
        mod.py_qki_set_token("tok")
    assert sim.calls() == []
    mod.IS_PY2 = False
    mod.py_qki_set_token("tok")
    assert sim.calls() == [("qki_set_token", (b"tok",))]


def test_is_py2_is_taken_by_its_truth_value(mod, recorder):
    mod.IS_PY2 = [1]
    mod.adapt_to_python3(recorder)("s")
    mod.IS_PY2 = ()
    mod.adapt_to_python3(recorder)("s")
    assert recorder.calls == [(("s",), {}), ((b"s",), {})]


def test_failing_truth_test_of_is_py2_propagates(mod, recorder):
    class Broken:
        def __bool__(self):
            raise ArithmeticError("no truth")

    mod.IS_PY2 = Broken()
    with pytest.raises(ArithmeticError, match="no truth"):
        mod.adapt_to_python3(recorder)("s")
    assert recorder.calls == []


def test_missing_is_py2_raises_name_error_then_falls_back_to_builtins(mod, recorder, monkeypatch):
    wrapper = mod.adapt_to_python3(recorder)
    del mod.IS_PY2
    with pytest.raises(NameError, match="^name 'IS_PY2' is not defined$") as info:
        wrapper("s")
    assert entries(info)[-1] == "z_ira.adapt_to_python3.wrapper"
    monkeypatch.setattr(builtins, "IS_PY2", True, raising=False)
    wrapper("s")
    assert recorder.calls == [(("s",), {})]


def test_wrapping_a_non_callable_fails_only_when_called():
    wrapper = z_ira.adapt_to_python3(5)
    with pytest.raises(TypeError, match="'int' object is not callable") as info:
        wrapper()
    assert entries(info)[-1] == "z_ira.adapt_to_python3.wrapper"


# --- is_windows, is_linux ---


def fake_platform(uname_result):
    return types.SimpleNamespace(uname=lambda: uname_result)


@pytest.mark.parametrize(
    "system, windows, linux",
    [
        ("Windows", True, False),
        ("WINDOWS", True, False),
        ("Linux", False, True),
        ("linux", False, True),
        ("Darwin", False, False),
        ("", False, False),
    ],
)
@pytest.mark.parametrize("shape", [tuple, list])
def test_platform_tests_read_the_system_name(mod, system, windows, linux, shape):
    mod.platform = fake_platform(shape([system, "node", "release"]))
    assert mod.is_windows() is windows
    assert mod.is_linux() is linux


def test_platform_tests_on_this_machine():
    system = platform.uname()[0].lower()
    assert z_ira.is_linux() is (system == "linux")
    assert z_ira.is_windows() is (system == "windows")


def test_platform_tests_return_the_comparison_result_unchanged(mod):
    class Lowered:
        def __eq__(self, other):
            return ("compared with", other)

    class Name:
        def lower(self):
            return Lowered()

    mod.platform = fake_platform((Name(),))
    assert mod.is_linux() == ("compared with", "linux")
    assert mod.is_windows() == ("compared with", "windows")


def test_platform_test_failures_propagate(mod):
    def uname():
        raise OSError("no uname")

    mod.platform = types.SimpleNamespace(uname=uname)
    with pytest.raises(OSError, match="no uname") as info:
        mod.is_linux()
    assert entries(info)[-2:] == ["z_ira.is_linux", "uname"]
    del mod.platform
    with pytest.raises(NameError, match="^name 'platform' is not defined$"):
        mod.is_windows()


# --- c_status_ok, c_status_fail ---


class FakeLogger:
    def __init__(self):
        self.lines = []

    def debug(self, text):
        self.lines.append(text)
        return "ignored"


@pytest.fixture
def logger(mod):
    mod.qksdklogger = FakeLogger()
    return mod.qksdklogger


def test_status_check_docstrings():
    assert z_ira.c_status_ok.__doc__ == "\n    c api 调用返回值status是否ok\n    "
    assert z_ira.c_status_fail.__doc__ == "\n    c api 调用返回值status是否fail\n    "


@pytest.mark.parametrize("success, status, ok", [(0, 0, True), (0, 3, False), (5, 5, True), (5, 0, False)])
def test_status_ok_compares_with_the_current_success_value(mod, success, status, ok):
    mod.CSDK_OPERATE_SUCCESS = success
    assert mod.c_status_ok(status) is ok
    assert mod.c_status_ok(status=status) is ok


def test_status_ok_returns_the_comparison_result_unchanged():
    class Status:
        def __eq__(self, other):
            return ("equal to", other)

    assert z_ira.c_status_ok(Status()) == ("equal to", 0)


@pytest.mark.parametrize(
    "args, kwargs, text",
    [
        ((3,), {}, "invoke c fun error code=3, error info=T"),
        ((3, "qki_run"), {}, "invoke c fun=qki_run error code=3, error info=T"),
        ((3,), {"cfunname": "qki_run"}, "invoke c fun=qki_run error code=3, error info=T"),
        ((), {"cfunname": "qki_run", "status": 3}, "invoke c fun=qki_run error code=3, error info=T"),
        ((3, ""), {}, "invoke c fun error code=3, error info=T"),
        ((3, None), {}, "invoke c fun error code=3, error info=T"),
        ((3, 0), {}, "invoke c fun error code=3, error info=T"),
        ((3, b"qki_run"), {}, "invoke c fun=b'qki_run' error code=3, error info=T"),
        ((1001, "qki_place_order_pb"), {}, "invoke c fun=qki_place_order_pb error code=1001, error info=T"),
        ((-7, 12), {}, "invoke c fun=12 error code=-7, error info=T"),
    ],
)
def test_status_fail_logs_the_sdk_text(sim, logger, args, kwargs, text):
    sim.set_text("qki_strerror", b"T")
    assert z_ira.c_status_fail(*args, **kwargs) is True
    assert logger.lines == [text]
    status = kwargs.get("status", args[0] if args else None)
    assert sim.calls() == [("qki_strerror", (status,))]


def test_status_fail_decodes_the_sdk_text_as_utf8(sim, logger):
    sim.set_text("qki_strerror", "委托被拒绝".encode())
    z_ira.c_status_fail(1004, "qki_place_order_pb")
    assert logger.lines == ["invoke c fun=qki_place_order_pb error code=1004, error info=委托被拒绝"]


def test_status_fail_of_success_logs_nothing(sim, logger):
    assert z_ira.c_status_fail(0) is False
    assert z_ira.c_status_fail(0, "qki_run") is False
    assert logger.lines == [] and sim.calls() == []


def test_status_fail_reads_its_globals_at_each_call(mod, sim, logger):
    sim.set_text("qki_strerror", b"T")
    mod.CSDK_OPERATE_SUCCESS = 3
    assert mod.c_status_fail(3) is False
    assert mod.c_status_fail(0) is True
    mod.py_qki_strerror = lambda status: b"replaced text of %d" % status
    other = FakeLogger()
    mod.qksdklogger = other
    mod.c_status_fail(4, "f")
    assert logger.lines == ["invoke c fun error code=0, error info=T"]
    assert other.lines == ["invoke c fun=f error code=4, error info=replaced text of 4"]


def test_status_fail_returns_a_non_bool_result_unchanged(logger):
    class Status:
        def __ne__(self, other):
            return 0

    assert z_ira.c_status_fail(Status()) == 0
    assert logger.lines == []


def test_status_fail_through_the_host_logger(sim, caplog):
    sim.set_text("qki_strerror", b"T")
    with caplog.at_level(logging.DEBUG, logger=z_ira.qksdklogger.name):
        z_ira.c_status_fail(9, "qki_run")
    assert [(r.levelno, r.getMessage()) for r in caplog.records] == [
        (logging.DEBUG, "invoke c fun=qki_run error code=9, error info=T")
    ]


@pytest.mark.parametrize(
    "name, args, kwargs, text",
    [
        ("c_status_fail", (), {}, "c_status_fail() takes at least 1 positional argument (0 given)"),
        ("c_status_fail", (), {"cfunname": "f"}, "c_status_fail() takes at least 1 positional argument (0 given)"),
        ("c_status_fail", (1, 2, 3), {}, "c_status_fail() takes at most 2 positional arguments (3 given)"),
        ("c_status_fail", (1,), {"status": 1}, "c_status_fail() got multiple values for keyword argument 'status'"),
        ("c_status_fail", (1,), {"name": 1}, "c_status_fail() got an unexpected keyword argument 'name'"),
        ("c_status_ok", (), {}, "c_status_ok() takes exactly 1 positional argument (0 given)"),
        ("c_status_ok", (1, 2), {}, "c_status_ok() takes exactly 1 positional argument (2 given)"),
        ("c_status_ok", (1,), {"cfunname": "f"}, "c_status_ok() got an unexpected keyword argument 'cfunname'"),
    ],
)
def test_status_check_argument_errors(sim, logger, name, args, kwargs, text):
    with pytest.raises(TypeError) as info:
        getattr(z_ira, name)(*args, **kwargs)
    assert str(info.value) == text
    assert entries(info)[-1] == "z_ira." + name
    assert logger.lines == [] and sim.calls() == []


def test_non_integer_failing_status_raises_from_strerror(sim, logger):
    with pytest.raises(TypeError, match="^an integer is required$") as info:
        z_ira.c_status_fail("3", "f")
    assert entries(info)[-2:] == ["z_ira.c_status_fail", "z_ira.py_qki_strerror"]
    assert logger.lines == [] and sim.calls() == []


def test_non_integer_status_equal_to_success_is_not_converted(mod, logger):
    mod.CSDK_OPERATE_SUCCESS = "ok"
    assert mod.c_status_fail("ok") is False


def test_undecodable_sdk_text_raises(sim, logger):
    sim.set_text("qki_strerror", b"\xff\xfe")
    with pytest.raises(UnicodeDecodeError) as info:
        z_ira.c_status_fail(3)
    assert entries(info)[-1] == "z_ira.c_status_fail"
    assert logger.lines == []


def test_logger_failure_propagates(mod):
    class Failing:
        def debug(self, text):
            raise RuntimeError("log down: " + text)

    mod.qksdklogger = Failing()
    with pytest.raises(RuntimeError, match="log down: invoke c fun error code=3") as info:
        mod.c_status_fail(3)
    assert entries(info)[-2:] == ["z_ira.c_status_fail", "debug"]
    mod.qksdklogger = object()
    with pytest.raises(AttributeError, match="debug"):
        mod.c_status_fail(3)


@pytest.mark.parametrize("name", ["CSDK_OPERATE_SUCCESS", "qksdklogger", "py_qki_strerror"])
def test_missing_global_raises_name_error(mod, sim, name):
    delattr(mod, name)
    with pytest.raises(NameError, match=f"^name '{name}' is not defined$") as info:
        mod.c_status_fail(3)
    assert entries(info)[-1] == "z_ira.c_status_fail"
    if name == "CSDK_OPERATE_SUCCESS":
        with pytest.raises(NameError, match=f"^name '{name}' is not defined$"):
            mod.c_status_ok(3)


def test_failing_comparison_or_truth_test_propagates(mod, logger):
    class Untruthful:
        def __bool__(self):
            raise ArithmeticError("no truth")

    class Status:
        def __eq__(self, other):
            raise ArithmeticError("no equality")

        def __ne__(self, other):
            return Untruthful()

    with pytest.raises(ArithmeticError, match="no equality"):
        mod.c_status_ok(Status())
    with pytest.raises(ArithmeticError, match="no truth"):
        mod.c_status_fail(Status())
    assert logger.lines == []


def test_function_name_is_tested_after_the_sdk_text_is_fetched(sim, logger):
    class Truthless:
        def __bool__(self):
            raise ArithmeticError("no truth")

    with pytest.raises(ArithmeticError, match="no truth"):
        z_ira.c_status_fail(3, Truthless())
    assert sim.calls() == [("qki_strerror", (3,))]
    assert logger.lines == []


# The status's own comparison drops the module's last reference to the success value and leaves the
# answer to the success value's reflected comparison.
SUCCESS_DROPPED_WHILE_COMPARED = """
import z_ira
events = []

class Success:
    def __eq__(self, other):
        events.append("compared")
        return True

    def __ne__(self, other):
        events.append("compared")
        return False

    __hash__ = None

    def __del__(self):
        events.append("freed")

class Status:
    def __eq__(self, other):
        z_ira.CSDK_OPERATE_SUCCESS = 0
        return NotImplemented

    __ne__ = __eq__

z_ira.CSDK_OPERATE_SUCCESS = Success()
print(repr((z_ira.CHECK(Status()), events)))
"""


@pytest.mark.parametrize("check, result", [("c_status_ok", True), ("c_status_fail", False)])
def test_success_value_outlives_its_comparison(check, result):
    # The debug allocator makes a use of the freed success value fail loudly instead of by chance.
    done = run_python(SUCCESS_DROPPED_WHILE_COMPARED.replace("CHECK", check), env={"PYTHONMALLOC": "debug"})
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == repr((result, ["compared", "freed"]))
