"""The settings of the real servers, as tests/servers/run.sh exports them; a test whose server is
not running is skipped."""

import os

import pytest


def settings(*names):
    values = [os.environ.get(name) for name in names]
    if not all(values):
        pytest.skip("the server is not running (tests/servers/run.sh): " + ", ".join(names))
    return values
