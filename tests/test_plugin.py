"""The pytest plugin that the wheel installs: a host package's tests get `sim` with no conftest of their own."""

import os
import pathlib
import re
import subprocess
import sys
import textwrap
from importlib import metadata

import pytest

HOST = pathlib.Path(__file__).resolve().parent.parent / "host"

HOST_TESTS = """
    import z_ira


    def test_a_scripted_status_reaches_the_module(sim):
        sim.set_status("qki_history_bars_pb", sim.NO_MARKET_DATA)
        assert z_ira.py_qki_history_bars_pb(b"req") == (sim.NO_MARKET_DATA, None)


    def test_the_next_test_starts_from_a_fresh_sdk(sim):
        assert sim.calls() == []
        assert z_ira.py_qki_history_bars_pb(b"req") == (0, b"")
        assert [call.name for call in sim.calls()] == ["qki_history_bars_pb"]
"""

# A z_ira built against the system's SDK has no zovor_sim: a None entry in sys.modules hides it.
WITHOUT_SIMULATED_SDK = "import sys\nsys.modules['zovor_sim'] = None\n"


@pytest.mark.skipif(
    "z_ira_pytest" not in {ep.name for ep in metadata.entry_points(group="pytest11")},
    reason="the plugin is registered by an installed wheel; this run uses a build folder",
)
@pytest.mark.parametrize(
    "conftest, outcome",
    [
        (None, "2 passed"),
        (WITHOUT_SIMULATED_SDK, "2 skipped"),
    ],
    ids=["installed wheel", "system SDK build"],
)
def test_a_host_package_gets_the_sim_fixture(tmp_path, conftest, outcome):
    (tmp_path / "test_host.py").write_text(textwrap.dedent(HOST_TESTS))
    if conftest:
        (tmp_path / "conftest.py").write_text(conftest)
    env = {**os.environ, "PYTHONPATH": os.pathsep.join([str(HOST), os.environ.get("PYTHONPATH", "")])}
    done = subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-rs", str(tmp_path)],
        cwd=tmp_path,
        env=env,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert re.search(rf"=+ {outcome}\b.* in [\d.]+s", done.stdout), done.stdout + done.stderr
    if outcome == "2 skipped":
        assert "built against the system's zovor SDK" in done.stdout
