"""Fixtures: the example media made by the built tavlo program, once a run."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

TAVLO = os.environ.get("TAVLO", "tavlo")
EXAMPLES = Path(os.environ.get("TAVLO_EXAMPLES_DIR", Path(__file__).resolve().parents[3] / "examples"))


def run_tavlo(*args, cwd):
    """Runs `tavlo ARGS` in `cwd`; fails the test on a non-zero status."""
    done = subprocess.run([TAVLO, *map(str, args)], cwd=cwd, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


@pytest.fixture(scope="session")
def examples(tmp_path_factory):
    """A folder with media/ (tavlo example-media) and tracks.json beside it."""
    folder = tmp_path_factory.mktemp("examples")
    run_tavlo("example-media", folder / "media", cwd=folder)
    shutil.copy(EXAMPLES / "tracks.json", folder)
    return folder


@pytest.fixture(scope="session")
def tracks(examples):
    """examples/tracks.json: 12 s, 640x360 at 25 frames/s, 48000 Hz stereo,
    a dissolve from 2.5 s to 3.5 s."""
    return examples / "tracks.json"
