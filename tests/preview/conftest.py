"""Fixtures: the example's media made by the built tavlo once a run, and a
`tavlo preview` server on a copy of examples/tracks.json."""

import os
import re
import shutil
import subprocess
import time
import urllib.parse
from pathlib import Path

import pytest

TAVLO = os.environ.get("TAVLO", "tavlo")
EXAMPLES = Path(os.environ.get("TAVLO_EXAMPLES_DIR", Path(__file__).resolve().parents[2] / "examples"))


def run_tavlo(*args, cwd):
    done = subprocess.run([TAVLO, *map(str, args)], cwd=cwd, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


@pytest.fixture(scope="session")
def media(tmp_path_factory):
    folder = tmp_path_factory.mktemp("media")
    run_tavlo("example-media", folder, cwd=folder)
    return folder


@pytest.fixture
def tracks(tmp_path, media):
    """A copy of examples/tracks.json beside a link to the media: 12 s,
    640x360 at 25 frames/s, 48000 Hz stereo."""
    (tmp_path / "media").symlink_to(media)
    shutil.copy(EXAMPLES / "tracks.json", tmp_path)
    return tmp_path / "tracks.json"


class Preview:
    """A running `tavlo preview FILE --no-open`."""

    def __init__(self, timeline):
        self.process = subprocess.Popen([TAVLO, "preview", str(timeline), "--no-open"], cwd=timeline.parent,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        found = re.search(r"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))", line)
        assert found, line + self.process.stderr.read()
        self.url, self.port, self.token = found.group(1), int(found.group(2)), found.group(3)
        self.base = f"http://127.0.0.1:{self.port}"

    def address(self, path, **params):
        return f"{self.base}{path}?" + urllib.parse.urlencode({"token": self.token, **params})

    def stop(self):
        self.process.terminate()
        try:
            status = self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise
        assert status == 0, self.process.stderr.read()


@pytest.fixture
def preview(tracks):
    p = Preview(tracks)
    yield p
    p.stop()


def wait_for(check, timeout=10.0, step=0.05):
    """Polls `check` until it returns something true; that, or fails."""
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {timeout} s waiting for {check}")
        time.sleep(step)
