"""The settings of the real servers, as tests/servers/run.sh exports them; a test whose server is
not running is skipped."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def settings(*names):
    values = [os.environ.get(name) for name in names]
    if not all(values):
        pytest.skip("the server is not running (tests/servers/run.sh): " + ", ".join(names))
    return values
