"""Each test file gets a virtual X server of its own, so that windows of servers running in
parallel never overlap each other when their pixels are read back."""

import pytest

from harness import private_display


@pytest.fixture(scope="session", autouse=True)
def own_display():
    with private_display():
        yield
