import pathlib
import sys

import pytest

# The host package is the user's own and never installed with the module: tests bring a minimal one.
HOST = pathlib.Path(__file__).resolve().parent.parent / "host"
if str(HOST) not in sys.path:
    sys.path.insert(0, str(HOST))

import z_ira  # noqa: E402
import zovor_sim  # noqa: E402


@pytest.fixture
def sim():
    """The simulated SDK, reset before the test: nothing scripted, an empty call log."""
    zovor_sim.reset()
    yield zovor_sim
    zovor_sim.reset()


@pytest.fixture
def mod():
    """The z_ira module; globals the test rebinds are put back afterwards."""
    saved = dict(vars(z_ira))
    yield z_ira
    for name in set(vars(z_ira)) - set(saved):
        delattr(z_ira, name)
    for name, value in saved.items():
        if vars(z_ira).get(name, object()) is not value:
            setattr(z_ira, name, value)


def pytest_addoption(parser):
    parser.addoption("--slow", action="store_true", help="also run the slow walks (the stage of the same name)")


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: a long walk, run by the test command's slow stage (--slow)")


def pytest_collection_modifyitems(config, items):
    if config.getoption("--slow"):
        return
    for item in items:
        if "slow" in item.keywords:
            item.add_marker(pytest.mark.skip(reason="slow: the test command's slow stage runs it (--slow)"))
