"""examples/example.py runs and draws its picture."""

import os
import subprocess
import sys

import pytest

import forcepsd
from conftest import SOURCE_DIR


def test_example_script_draws_a_png(tmp_path):
    pytest.importorskip("matplotlib")
    import matplotlib.image

    package_parent = os.path.dirname(os.path.dirname(forcepsd.__file__))
    env = {**os.environ, "PYTHONPATH": package_parent}
    done = subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "examples", "example.py")], cwd=tmp_path,
                          env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    picture = tmp_path / "example-python.png"
    assert "wrote example-python.png" in done.stdout
    pixels = matplotlib.image.imread(picture)
    assert pixels.shape[0] > 300 and pixels.shape[1] > 1000
    # Curves and text, not a blank canvas: a good share of the pixels is not white.
    assert (pixels[..., :3].min(axis=2) < 0.9).mean() > 0.02
