"""`tavlo plan --svg`: the drawing of examples/tracks.json read back as
XML, every clip to scale where `plan --json` puts it; and the file is never
written over one of the timeline's own."""

import json
import subprocess
import xml.etree.ElementTree as ET

import pytest

from conftest import TAVLO, run_tavlo

SVG = "{http://www.w3.org/2000/svg}"


def test_draws_every_clip_where_the_plan_puts_it(tracks):
    run_tavlo("plan", tracks.name, "--svg", "tracks.svg", cwd=tracks.parent)
    plan = json.loads(run_tavlo("plan", "--json", tracks.name, cwd=tracks.parent).stdout)
    root = ET.parse(tracks.parent / "tracks.svg").getroot()
    assert root.tag == f"{SVG}svg" and float(root.get("data-duration")) == 12
    width = float(root.get("width"))
    # The labels' column and the right margin (timeline_drawing.cpp), then 12 s to scale.
    x0, scale = 110.0, (width - 110 - 8) / 12
    tracks_drawn = root.findall(f"{SVG}g[@class='track']")
    assert [t.get("data-field") for t in tracks_drawn] == [
        "video.tracks[1]", "video.tracks[0]", "audio.tracks[0]", "audio.tracks[1]"]
    clips = [r for t in tracks_drawn for r in t.iter(f"{SVG}rect") if r.get("class") == "clip"]
    drawn = sorted((float(r.get("data-from")), float(r.get("data-to"))) for r in clips)
    planned = sorted((c["start"], c["end"]) for kind in ("video", "audio") for c in plan[kind]["clips"])
    assert drawn == pytest.approx(planned)
    for r in clips:
        assert float(r.get("x")) == pytest.approx(x0 + float(r.get("data-from")) * scale, abs=0.001)
        assert float(r.get("width")) == pytest.approx(
            (float(r.get("data-to")) - float(r.get("data-from"))) * scale, abs=0.002)
    kinds = sorted(r.get("data-kind") for r in root.iter(f"{SVG}rect") if r.get("class") == "transition")
    assert kinds == ["crossfade", "dissolve", "fade-through-black", "wipe-left"]
    assert len([p for p in root.iter(f"{SVG}polygon") if p.get("class") in ("fade-in", "fade-out")]) == 6
    labels = [t.text for t in root.find(f"{SVG}g[@class='ruler']").iter(f"{SVG}text")]
    assert labels == [f"00:00:{i:02d}:00" for i in range(12)], "a label a second, as far as there is room"


def test_never_writes_over_the_timeline(tracks):
    before = tracks.read_bytes()
    done = subprocess.run([TAVLO, "plan", tracks.name, "--svg", tracks.name], cwd=tracks.parent,
                          capture_output=True, text=True)
    assert done.returncode == 2 and "timeline" in done.stderr
    assert tracks.read_bytes() == before
