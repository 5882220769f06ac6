import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
# The host package is the user's own and never installed with the module: tests bring a minimal one.
# examples/ is there for the example strategy's tests, as a host package's own modules would be.
for folder in (ROOT / "host", ROOT / "examples"):
    if str(folder) not in sys.path:
        sys.path.insert(0, str(folder))

import z_ira  # noqa: E402

# The `sim` fixture is z_ira's pytest plugin, as host packages get it. An installed wheel registers the
# plugin already; a build run from its folder (sim/ on PYTHONPATH) gets it here.
pytest_plugins = ["z_ira_pytest"]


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
