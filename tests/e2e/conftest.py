"""Each test file gets a virtual X server of its own, so that windows of servers running in
parallel never overlap each other when their pixels are read back.

ctest sees only the exit status of a whole file, and a skipped check is one that did not run:
a skip fails the file unless the test declares, with pytest.mark.skipif, the condition under
which it does not apply, or TAMBERLIN_ALLOW_SKIPS=1 is set for a machine known to lack
something. Every skip is listed in the output (-rs)."""

import os

import pytest

from harness import private_display


@pytest.fixture(scope="session", autouse=True)
def own_display():
    with private_display():
        yield


def _declared(item, report):
    return report.when == "setup" and any(True for _ in item.iter_markers(name="skipif"))


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.skipped and not hasattr(report, "wasxfail") and not _declared(item, report):
        if os.environ.get("TAMBERLIN_ALLOW_SKIPS") != "1":
            reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else str(report.longrepr)
            report.outcome = "failed"
            report.longrepr = "skipped, which this suite counts as a failure (TAMBERLIN_ALLOW_SKIPS=1 allows it): %s" % reason
