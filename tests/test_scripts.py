"""The two commands check the interpreter before anything else and say in one line what they need.

The supported versions are pyproject.toml's requires-python: the commands run here from a copy of
scripts/ beside a pyproject.toml that states other versions.
"""

import os
import pathlib
import platform
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
REQUIRES = re.search(r'^requires-python = "(.*)"$', (ROOT / "pyproject.toml").read_text(), re.M)[1]
MINE = f"CPython {platform.python_version()}"
# The scripts are under test here, not the module: bash and its tools run without a preloaded sanitizer
# runtime, whose leak checks they would fail.
ENV = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}


@pytest.fixture
def tree(tmp_path):
    """scripts/ and a pyproject.toml that requires what the test writes into it."""
    shutil.copytree(ROOT / "scripts", tmp_path / "scripts")

    def requiring(spec):
        (tmp_path / "pyproject.toml").write_text(f'[project]\nrequires-python = "{spec}"\n')
        return tmp_path

    return requiring


@pytest.mark.parametrize("script", ["scripts/demo.sh", "scripts/test.sh"])
@pytest.mark.parametrize(
    "python, requires, says",
    [
        ("no-such-python", REQUIRES, "no-such-python is not a Python that runs"),
        ("/bin/true", REQUIRES, "/bin/true is not a Python that runs"),
        (sys.executable, ">=3.99", f"is {MINE}"),
        (sys.executable, f"<{sys.version_info[0]}.{sys.version_info[1]}", f"is {MINE}"),
        (sys.executable, f"=={sys.version_info[0]}.{sys.version_info[1] + 1}.*", f"is {MINE}"),
    ],
    ids=["missing", "not python", "too old", "too new", "other minor"],
)
def test_an_unsupported_interpreter_stops_the_command_in_one_line(tree, script, python, requires, says):
    root = tree(requires)
    done = subprocess.run(
        ["bash", script], cwd=root, env={**ENV, "PYTHON": python}, capture_output=True, text=True, timeout=60
    )
    assert (done.returncode, done.stdout) == (2, "")
    [line] = done.stderr.splitlines()
    assert line.startswith(f"{script} needs CPython {requires} with pip, and ")
    assert says in line and line.endswith(f"point PYTHON at one, as in PYTHON=/path/to/python bash {script}")


@pytest.mark.parametrize(
    "requires",
    [
        REQUIRES,
        f"=={sys.version_info[0]}.{sys.version_info[1]}.*",
        f">={platform.python_version()}",
        f"~={sys.version_info[0]}.{sys.version_info[1]}",
    ],
)
def test_a_supported_interpreter_passes(tree, requires):
    done = subprocess.run(
        ["bash", "-c", ". scripts/dev-env.sh && check_python && echo passed"],
        cwd=tree(requires),
        env={**ENV, "PYTHON": sys.executable},
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert (done.returncode, done.stdout, done.stderr) == (0, "passed\n", "")


# --- the further interpreter versions the test command checks ---


def run_script(root, script):
    return subprocess.run(
        ["bash", "-c", script], cwd=root, env={**ENV, "PYTHON": sys.executable}, capture_output=True, text=True
    )


def test_the_versions_checked_besides_the_first_are_the_classifiers(tmp_path):
    shutil.copytree(ROOT / "scripts", tmp_path / "scripts")
    mine = "{}.{}".format(*sys.version_info[:2])
    (tmp_path / "pyproject.toml").write_text(
        '[project]\nrequires-python = ">=3.11"\nclassifiers = [\n'
        + "".join(f'    "Programming Language :: Python :: {v}",\n' for v in ["3", "3 :: Only", mine, "3.97", "3.98"])
        + "]\n"
    )
    done = run_script(tmp_path, ". scripts/dev-env.sh && other_versions")
    assert (done.returncode, done.stdout) == (0, "3.97\n3.98\n")
    # A version this machine does not have is found as nothing; this interpreter's own is found.
    done = run_script(tmp_path, f". scripts/dev-env.sh && find_python 3.97 && echo . && find_python {mine}")
    [missing, found] = done.stdout.split(".\n")
    assert missing == "" and found.strip() != ""
    assert subprocess.run(
        [found.strip(), "-c", "import sys; print(sys.version_info[:2])"], capture_output=True, text=True
    ).stdout.strip() == str(sys.version_info[:2])


def test_a_missing_version_fails_its_check_in_one_line(tmp_path):
    shutil.copytree(ROOT / "scripts", tmp_path / "scripts")
    done = run_script(tmp_path, "bash scripts/check-version.sh 3.97 '' tests")
    assert done.returncode == 1 and done.stdout == ""
    assert done.stderr == "no CPython 3.97 on this machine (python3.97 on PATH or under pyenv)\n"
