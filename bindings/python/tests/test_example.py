"""examples/thumbnails.py keeps working with the module."""

import subprocess
import sys

import tavlo
from conftest import EXAMPLES


def test_thumbnails_of_tracks_json(tracks, tmp_path):
    done = subprocess.run([sys.executable, EXAMPLES / "thumbnails.py", tracks, tmp_path / "thumbs"],
                          capture_output=True, text=True, cwd=tracks.parent)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[0].split() == ["video", "0.000", "-", "3.000", "s", "media/slide1.png"]
    pictures = sorted((tmp_path / "thumbs").iterdir())
    assert [p.name for p in pictures] == [f"{i:04d}.ppm" for i in range(12)]
    with tavlo.open(tracks) as tl:
        assert pictures[3].read_bytes() == b"P6\n640 360\n255\n" + tl.frame(3.0).tobytes()
