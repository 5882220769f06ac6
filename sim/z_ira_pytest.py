"""The pytest plugin that comes with z_ira: the ``sim`` fixture, for a host package's own tests.

Installing the z_ira wheel registers it (the ``pytest11`` entry point), so a test only names the
fixture:

    def test_a_rejected_order(sim):
        sim.set_status("qki_place_order_pb", sim.ORDER_REJECTED)
        ...

A z_ira built against the system's SDK has no simulated SDK: there the fixture skips the test.
"""

from __future__ import annotations

import importlib.util
from collections.abc import Iterator
from types import ModuleType

import pytest


@pytest.fixture
def sim() -> Iterator[ModuleType]:
    """The simulated zovor SDK (the zovor_sim module), reset before and after the test: nothing
    scripted, an empty call log, no events, timers, subscriptions or broker."""
    if importlib.util.find_spec("zovor_sim") is None:
        pytest.skip("this z_ira is built against the system's zovor SDK, without the simulated one")
    import zovor_sim

    zovor_sim.reset()
    yield zovor_sim
    zovor_sim.reset()
