"""Shared fixtures of the Python module's tests.

ctest runs these with FORCEPSD_BIN (the program) and FORCEPSD_SOURCE_DIR (the
source tree) in the environment; run by hand, the tree is found from this
file and the program in build/.
"""

import os

import numpy as np
import pytest

SOURCE_DIR = os.environ.get("FORCEPSD_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
HISTORY_FILE = os.path.join(SOURCE_DIR, "examples", "force_history.txt")

# The bundled example's answers (examples/answers.txt) as derive()'s keywords.
EXAMPLE_SETTINGS = dict(fmin=10, fmax=500, q=[10, 25], b=[4, 6.4], trials=100, breakpoints=6, duration=2.0)


@pytest.fixture(scope="session")
def history():
    """(time, force) of the bundled example history: 4000 samples, 0.5 ms apart."""
    data = np.loadtxt(HISTORY_FILE, delimiter=",", skiprows=1)
    return data[:, 0], data[:, 1]


@pytest.fixture(scope="session")
def program():
    """Path of the forcepsd program the module is compared with."""
    path = os.environ.get("FORCEPSD_BIN") or os.path.join(SOURCE_DIR, "build", "forcepsd")
    if not os.access(path, os.X_OK):
        pytest.skip(f"no forcepsd program at {path} (set FORCEPSD_BIN)")
    return path
