"""Each test file gets a virtual X server of its own, so that windows of servers running in
parallel never overlap each other when their pixels are read back."""

import os
import subprocess

import pytest


@pytest.fixture(scope="session", autouse=True)
def own_display():
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
    )
    number = proc.stdout.readline().decode().strip()
    if not number:
        proc.kill()
        raise RuntimeError("Xvfb did not start")
    old = os.environ.get("DISPLAY")
    os.environ["DISPLAY"] = ":" + number
    yield
    proc.terminate()
    proc.wait(5)
    if old is None:
        os.environ.pop("DISPLAY", None)
    else:
        os.environ["DISPLAY"] = old
