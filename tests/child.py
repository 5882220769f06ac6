"""Scripts run in an interpreter process of their own, for whatever may crash, hang or end the process:
the caller asserts on the exit status and on what the script printed."""

import os
import subprocess
import sys
import textwrap


def run_python(script, timeout=60, env=None):
    """Runs `script` (dedented) in a new interpreter with this one's import path; a hang past `timeout`
    seconds fails the test."""
    environ = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), **(env or {}))
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)], env=environ, capture_output=True, text=True, timeout=timeout
    )


# Sub-interpreters from a child script, whichever the interpreter's version. An interpreter that shares
# the main one's lock ("legacy"), as embedders make them, is the default; 3.12 and 3.13 also make
# isolated ones, with a lock of their own. run_in() answers None, or "Type: message" of the exception
# that ended the code.
SUBINTERPRETERS = """
import importlib, importlib.util

# By lookup, not by a failed import, whose traceback would hold frames that a process ending inside
# a sub-interpreter never frees (a leak report under the sanitizers that is none of the module's).
_subinterpreters = importlib.import_module(
    "_interpreters" if importlib.util.find_spec("_interpreters") else "_xxsubinterpreters"  # 3.13, before
)

def new_interpreter(isolated=False):
    if hasattr(_subinterpreters, "new_config"):
        return _subinterpreters.create("isolated" if isolated else "legacy")
    try:
        return _subinterpreters.create(isolated=isolated)
    except TypeError:  # 3.11 knows one kind
        return _subinterpreters.create()

def run_in(interp, source):
    try:
        failure = _subinterpreters.run_string(interp, source)
    except getattr(_subinterpreters, "RunFailedError", ()) as e:  # 3.11, 3.12: "<class 'Type'>: message"
        return str(e).replace("<class '", "").replace("'>", "", 1)
    return None if failure is None else f"{failure.type.__name__}: {failure.msg}"

def destroy_interpreter(interp):
    _subinterpreters.destroy(interp)
"""
