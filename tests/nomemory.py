"""Allocation-failure walks: every allocation an operation makes is made to fail once, in a process of its
own, and the operation must raise MemoryError or succeed with the right result, leaving the process
whole.

walk() starts one harness process, which runs a prelude (imports, set-up) and then, for N = 0, 1, 2, ...,
forks a child in which the interpreter's allocators fail the N-th allocation from the start of the
operation (_testcapi.set_nomemory). The child runs the operation, checks its result (a check may name
an outcome of its own, such as "reported"), then makes one normal call with every allocation working
again, and reports. The walk ends once the operation has
succeeded for `settle` values of N in a row: the failing allocation then lies beyond its last.
"""

import json
import textwrap

from child import run_python

HARNESS = r"""
import ctypes, json, os, signal, sys, time
import _testcapi

{prelude}

def operation():
{operation}

def check(result):
{check}

def afterwards():
{afterwards}

def before():
{before}

{warm_up}

def attempt(n):
    before()
    _testcapi.set_nomemory(n, n + 1)
    try:
        result = operation()
    except MemoryError:
        _testcapi.remove_mem_hooks()
        outcome = "MemoryError"
    except (ctypes.ArgumentError, RuntimeError) as e:
        # The words of ctypes for an argument it had no memory to convert, and of the interpreter's
        # import locks for a lock it had no memory to make.
        _testcapi.remove_mem_hooks()
        if "MemoryError" not in str(e) and str(e) != "can't allocate lock":
            return f"wrong exception: {{type(e).__name__}}: {{e}}"[:300]
        outcome = "MemoryError"
    except BaseException as e:
        _testcapi.remove_mem_hooks()
        return f"wrong exception: {{type(e).__name__}}: {{e}}"[:300]
    else:
        _testcapi.remove_mem_hooks()
        try:
            outcome = check(result) or "ok"
        except BaseException as e:
            return f"wrong result: {{type(e).__name__}}: {{e}}"[:300]
    try:
        afterwards()
    except BaseException as e:
        return f"broken afterwards: {{type(e).__name__}}: {{e}}"[:300]
    return outcome

results, in_a_row, n = [], 0, 0
while in_a_row < {settle} and n < {limit}:
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        os.write(write, attempt(n).encode())
        os._exit(0)
    os.close(write)
    deadline = time.monotonic() + 30
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            status = -1
            break
        time.sleep(0.0005)
    with os.fdopen(read) as pipe:
        outcome = pipe.read()
    if os.WIFSIGNALED(status):
        outcome = f"killed by signal {{os.WTERMSIG(status)}}"
    elif status == -1:
        outcome = "hung"
    elif os.WEXITSTATUS(status) != 0 or not outcome:
        outcome = f"exit status {{os.WEXITSTATUS(status)}}"
    results.append(outcome)
    in_a_row = in_a_row + 1 if outcome == "ok" else 0
    n += 1
print(json.dumps(results))
"""


def walk(
    operation,
    *,
    prelude="",
    before="pass",
    check="pass",
    afterwards="before()\ncheck(operation())",
    warm_up=True,
    settle=40,
    limit=20000,
    timeout=600,
):
    """Outcomes by N: "ok", "MemoryError", or what went wrong. `before` runs ahead of each attempt with
    every allocation working; `afterwards` is the normal call that must work once the attempt is over."""
    body = lambda code: textwrap.indent(textwrap.dedent(code).strip() or "pass", "    ")  # noqa: E731
    script = HARNESS.format(
        prelude=textwrap.dedent(prelude),
        operation=body(operation),
        check=body(check),
        afterwards=body(afterwards),
        before=body(before),
        warm_up="before()\ncheck(operation())" if warm_up else "",
        settle=settle,
        limit=limit,
    )
    done = run_python(script, timeout=timeout)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.splitlines()[-1])


def faults(outcomes, accepted=("ok", "MemoryError")):
    """The N whose outcome is none of those accepted, with what happened."""
    return {n: outcome for n, outcome in enumerate(outcomes) if outcome not in accepted}
