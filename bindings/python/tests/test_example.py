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


def test_the_title_of_tracks_json_is_in_its_plan_and_its_pictures(tracks):
    with tavlo.open(tracks) as tl:
        titles = [c for c in tl.plan()["video"]["clips"] if "title" in c]
        assert [(t["title"]["font"], t["title"]["align"]) for t in titles] == [("DejaVu Sans", "bottom-left")]
        assert titles[0]["title"]["text"].startswith("Qorv Tavlo")
        # Its white letters lie over the picture from 2 s, not before.
        def white(t):
            return int((tl.frame(t)[250:346, 24:504].min(axis=2) > 235).sum())
        assert white(1.9) == 0 and white(4.0) > 1000
