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
