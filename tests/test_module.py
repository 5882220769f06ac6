"""Module initialisation: the create and exec steps, the globals, and the body's failures."""

import builtins
import functools
import os
import pathlib
import platform
import shutil
import subprocess
import sys
import textwrap

import pytest
from child import SUBINTERPRETERS

import z_ira

MODULE_DIR = pathlib.Path(z_ira.__file__).resolve().parent
HOST = pathlib.Path(__file__).resolve().parent.parent / "host"


def run(code, *path, env=None):
    """Runs code in a fresh interpreter with the module on its path (and `path` in front)."""
    search = [str(p) for p in path] + [str(MODULE_DIR), os.environ.get("PYTHONPATH", "")]
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        env={**os.environ, **(env or {}), "PYTHONPATH": os.pathsep.join(search)},
    )
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_globals_after_import():
    import qk.constant
    import qk.utils

    assert z_ira.IS_PY2 is False and z_ira.IS_PY3 is True
    assert z_ira.__test__ == {} and z_ira.__doc__ is None
    assert z_ira.functools is functools and z_ira.platform is platform
    assert z_ira.__builtins__ is builtins
    assert z_ira.CSDK_OPERATE_SUCCESS is qk.constant.CSDK_OPERATE_SUCCESS
    assert z_ira.qksdklogger is qk.utils.qksdklogger


def test_functions_report_the_module():
    assert z_ira.py_qki_get_symbol_infos.__name__ == "py_qki_get_symbol_infos"
    assert z_ira.py_qki_get_symbol_infos.__qualname__ == "py_qki_get_symbol_infos"
    assert z_ira.py_qki_get_symbol_infos.__module__ == "z_ira"
    assert z_ira.py_qki_get_symbol_infos.__doc__ is None
    assert z_ira.py_qki_place_order.__name__ == "wrapper"
    assert z_ira.py_qki_place_order.__module__ == "z_ira"


def test_fresh_import():
    out = run(
        """
        import qk.constant, z_ira
        print(hasattr(z_ira, "f"))
        qk.constant.CSDK_OPERATE_SUCCESS = 5
        print(z_ira.CSDK_OPERATE_SUCCESS)
        import zovor_sim
        print(len(zovor_sim.calls()))   # initialisation never calls the SDK
    """,
        HOST,
    )
    assert out.split() == ["False", "0", "0"]


def test_reimport_gives_the_same_module_with_its_globals():
    out = run(
        """
        import sys, importlib, z_ira
        first = z_ira
        z_ira.marker = 1
        del sys.modules["z_ira"]
        import z_ira
        print(z_ira is first, z_ira.marker, importlib.reload(z_ira) is first)
    """,
        HOST,
    )
    assert out.split() == ["True", "1", "True"]


@pytest.mark.parametrize("isolated", [False, True], ids=["sharing the lock", "with a lock of its own"])
def test_second_interpreter_is_refused(isolated):
    out = run(
        SUBINTERPRETERS
        + f"""
import z_ira
print(run_in(new_interpreter(isolated={isolated}), "import z_ira"))
""",
        HOST,
    )
    if isolated and sys.version_info >= (3, 12):
        # An interpreter with a lock of its own refuses the module before it runs: only interpreters that
        # share the main one's lock are declared.
        assert out.strip() == "ImportError: module z_ira does not support loading in subinterpreters"
    else:
        expected = "Interpreter change detected - this module can only be loaded into one interpreter per process."
        assert out.strip() == f"ImportError: {expected}"


@pytest.fixture
def broken_host(tmp_path):
    """A host package whose qk.utils lacks qksdklogger."""
    (tmp_path / "qk").mkdir()
    (tmp_path / "qk" / "__init__.py").write_text("")
    (tmp_path / "qk" / "constant.py").write_text("CSDK_OPERATE_SUCCESS = 0\n")
    (tmp_path / "qk" / "utils.py").write_text("")
    return tmp_path


def test_missing_host_name_fails_and_a_repaired_host_imports(broken_host):
    out = run(
        """
        import sys, traceback
        try:
            import z_ira
        except ImportError as error:
            print(repr(str(error)))
            print([f.name for f in traceback.extract_tb(error.__traceback__)][-1])
        print("z_ira" in sys.modules)
        import logging, qk.utils
        qk.utils.qksdklogger = logging.getLogger("repaired")
        import z_ira
        bindings = [n for n in vars(z_ira) if n.startswith("py_")]
        print(z_ira.qksdklogger.name, len(bindings), hasattr(z_ira, "qki_strerror"))
    """,
        broken_host,
    )
    assert out.splitlines() == ["'cannot import name qksdklogger'", "init z_ira", "False", "repaired 181 True"]


def test_missing_host_package_raises_the_import_error():
    out = run("""
        try:
            import z_ira
        except ModuleNotFoundError as error:
            print(error.name)
    """)
    assert out.split() == ["qk"]


def test_submodule_of_that_name_stands_in_for_a_missing_attribute(broken_host):
    out = run(
        """
        import sys, types
        import qk.utils
        sys.modules["qk.utils.qksdklogger"] = types.ModuleType("qk.utils.qksdklogger")
        import z_ira
        print(z_ira.qksdklogger.__name__)
    """,
        broken_host,
    )
    assert out.split() == ["qk.utils.qksdklogger"]


def test_package_qualified_import_also_registers_the_short_name(tmp_path):
    package = tmp_path / "pkg"
    package.mkdir()
    (package / "__init__.py").write_text("")
    for lib in MODULE_DIR.glob("z_ira.*.so"):
        (package / lib.name).symlink_to(lib)
    # The SDK where the module's run path looks for it, relative to the module's folder.
    sdk = next(
        pathlib.Path(line.split()[-1]) for line in open("/proc/self/maps") if line.rstrip().endswith("/zovor.so")
    )
    (package / sdk.parent.relative_to(MODULE_DIR)).mkdir(parents=True, exist_ok=True)
    (package / sdk.relative_to(MODULE_DIR)).symlink_to(sdk)
    out = run(
        """
        import sys
        import pkg.z_ira
        print(sys.modules["z_ira"] is pkg.z_ira, pkg.z_ira.__name__)
    """,
        tmp_path,
        HOST,
    )
    assert out.split() == ["True", "pkg.z_ira"]


@pytest.mark.skipif(not shutil.which("readelf") or not shutil.which("nm"), reason="binutils not installed")
def test_only_the_init_function_is_exported_and_the_sdk_is_linked_at_load_time():
    exported = subprocess.run(["nm", "-D", "--defined-only", z_ira.__file__], capture_output=True, text=True).stdout
    assert [line.split()[-1] for line in exported.splitlines()] == ["PyInit_z_ira"]
    dynamic = subprocess.run(["readelf", "-d", z_ira.__file__], capture_output=True, text=True).stdout
    assert "Shared library: [zovor.so]" in dynamic
    assert "Library runpath: [$ORIGIN" in dynamic
    undefined = subprocess.run(["nm", "-D", "--undefined-only", z_ira.__file__], capture_output=True, text=True).stdout
    sdk = {line.split()[-1] for line in undefined.splitlines() if line.split()[-1].startswith(("qki_", "stk_"))}
    assert len(sdk) == 187
