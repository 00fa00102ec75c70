"""OpenTimelineIO edits whose media another machine named: relinking."""

import json
import shutil

import numpy as np
import pytest

import tavlo
from conftest import run_tavlo
from media_files import read_wav, read_y4m


def rational(value, rate):
    return {"OTIO_SCHEMA": "RationalTime.1", "value": value, "rate": rate}


def clip(name, url, start, duration, rate):
    return {
        "OTIO_SCHEMA": "Clip.2",
        "name": name,
        "source_range": {
            "OTIO_SCHEMA": "TimeRange.1",
            "start_time": rational(start, rate),
            "duration": rational(duration, rate),
        },
        "effects": [],
        "markers": [],
        "enabled": True,
        "media_references": {
            "DEFAULT_MEDIA": {"OTIO_SCHEMA": "ExternalReference.1", "target_url": url, "available_range": None}
        },
        "active_media_reference_key": "DEFAULT_MEDIA",
    }


def track(kind, name, children):
    return {"OTIO_SCHEMA": "Track.1", "name": name, "kind": kind, "children": children, "source_range": None,
            "enabled": True}


@pytest.fixture(scope="module")
def edit(examples, tmp_path_factory):
    """An edit written on another machine: a Windows path for the picture, a
    macOS path for the sound; the media copied under disk/ here."""
    folder = tmp_path_factory.mktemp("otio")
    (folder / "disk/Shows/reel1").mkdir(parents=True)
    (folder / "edit").mkdir()
    shutil.copy(examples / "media/pattern.mp4", folder / "disk/Shows/reel1/pattern.mp4")
    shutil.copy(examples / "media/music.wav", folder / "disk/voice.wav")
    timeline = {
        "OTIO_SCHEMA": "Timeline.1",
        "name": "edit",
        "global_start_time": None,
        "tracks": {
            "OTIO_SCHEMA": "Stack.1",
            "name": "tracks",
            "children": [
                track("Video", "V1", [clip("a", "D:\\Shows\\reel1\\pattern.mp4", 15, 45, 30)]),
                track("Audio", "A1", [clip("voice", "/Users/ed/Audio/voice.wav", 30, 45, 30)]),
            ],
        },
    }
    (folder / "edit/edit.otio").write_text(json.dumps(timeline, indent=2))
    return folder


def test_media_named_elsewhere_is_refused_with_a_hint(edit):
    with pytest.raises(tavlo.InvalidTimelineError) as raised:
        tavlo.open(edit / "edit/edit.otio")
    problems = raised.value.problems
    assert [("no such media file" in p["message"], p["hint"] is not None) for p in problems] == [(True, True)] * 2
    assert all("media_root" in p["hint"] and p["line"] for p in problems)


@pytest.mark.parametrize(
    "relink",
    [
        lambda disk: {"media_map": {"D:/Shows": disk / "Shows"}, "media_root": disk},
        lambda disk: {"media_map": [("d:\\shows", str(disk / "Shows"))], "media_root": [disk / "nothing", str(disk)]},
    ],
)
def test_relinked_media_plays_as_tavlo_render_plays_it(edit, relink):
    disk = edit / "disk"
    options = relink(disk)
    with tavlo.open(edit / "edit/edit.otio", **options) as tl:
        assert tl.duration == 1.5 and tl.size == (640, 360) and tl.frame_rate == 30.0
        assert any("relinked" in n["message"] and n["file"] == str(edit / "edit/edit.otio") for n in tl.notes)
        paths = [c["path"] for section in ("audio", "video") for c in tl.plan()[section]["clips"]]
        assert sorted(paths) == sorted([str(disk / "voice.wav"), str(disk / "Shows/reel1/pattern.mp4")])
        picture = tl.frame(0.5, format="yuv420p")
        sound = tl.samples(0.5, 0.6)
    for out in ("cli.y4m", "cli.wav"):
        run_tavlo("render", "edit/edit.otio", "-o", out, "--from", 0.5, "--to", 0.6, "-q",
                  "--media-map", f"D:/Shows={disk / 'Shows'}", "--media-root", disk, cwd=edit)
    for got, want in zip(picture, read_y4m(edit / "cli.y4m")[2][0]):
        np.testing.assert_array_equal(got, want)
    np.testing.assert_array_equal(sound, read_wav(edit / "cli.wav")[2])
