"""Opening timelines: their facts, problems, plan, and closing."""

import json
import pickle
from pathlib import Path

import pytest

import tavlo

BAD_TIMELINE = """{
  "audio": {
    "clips": [
      {"path": "media/gone.wav", "start": 0}
    ]
  },
  "video": {
    "width": 64, "height": 36,
    "clips": [
      {"path": "media/slide1.png", "start": "abc", "end": 2},
      {"path": "media/slide2.png", "strat": 1, "end": 2}
    ]
  }
}
"""


@pytest.mark.parametrize("as_path", [str, Path])
def test_open_gives_the_timelines_facts(tracks, as_path):
    with tavlo.open(as_path(tracks)) as tl:
        assert tl.path == str(tracks)
        assert tl.duration == 12.0
        assert (tl.has_audio, tl.has_video) == (True, True)
        assert tl.size == (640, 360) and tl.frame_rate == 25.0
        assert (tl.sample_rate, tl.channels) == (48000, 2)
        assert tl.frame_count == len(tl) == 300
        assert tl.problems == [] and tl.notes == [] and tl.clip_failures == []
        assert repr(tl) == f"<tavlo.Timeline {str(tracks)!r} 12.000 s, 640x360 at 25 fps, 48000 Hz 2 ch>"


def test_sections_left_closed(tracks):
    with tavlo.open(tracks, audio=False) as tl:
        assert not tl.has_audio and tl.sample_rate is None and tl.channels is None
        with pytest.raises(tavlo.InvalidRequestError, match="no sound"):
            tl.samples(0, 1)
        assert tl.frame(1.0).shape == (360, 640, 3)
    with tavlo.open(tracks, video=False) as tl:
        assert tl.size is None and tl.frame_rate is None and len(tl) == 0 and tl
        with pytest.raises(tavlo.InvalidRequestError, match="no picture"):
            tl.frame(1.0)
        with pytest.raises(tavlo.InvalidRequestError, match="no picture"):
            iter(tl)


def test_problems_of_a_bad_file_come_as_records(examples):
    bad = examples / "bad.json"
    bad.write_text(BAD_TIMELINE)
    with pytest.raises(tavlo.InvalidTimelineError) as raised:
        tavlo.open(bad)
    e = raised.value
    assert e.file == str(bad)
    assert [(p["line"], p["field"]) for p in e.problems] == [
        (4, "audio.clips[0].path"),
        (10, "video.clips[0].start"),
        (11, "video.clips[1].strat"),
    ]
    assert all(p["file"] == str(bad) for p in e.problems)
    # Only the missing source has advice: relinking may find it.
    assert [p["hint"] for p in e.problems] == ["media_root or media_map can find it elsewhere", None, None]
    assert e.problems[1]["message"] == 'expected a number, got "abc"'
    assert str(e).splitlines()[2] == f'{bad}:11: video.clips[1].strat: unknown field (did you mean "start"?)'
    assert isinstance(e, tavlo.Error)
    copy = pickle.loads(pickle.dumps(e))
    assert (str(copy), copy.file, copy.problems) == (str(e), e.file, e.problems)


def test_a_file_that_is_not_there(tmp_path):
    with pytest.raises(tavlo.InvalidTimelineError) as raised:
        tavlo.open(tmp_path / "nowhere.json")
    [problem] = raised.value.problems
    assert problem["line"] is None and problem["field"] is None and "no such file" in problem["message"]


@pytest.mark.parametrize(
    "arguments, error",
    [
        ({"media_root": 5}, TypeError),
        ({"media_root": [Path("."), 5]}, TypeError),
        ({"media_map": 5}, TypeError),
        ({"media_map": "/a=/b"}, TypeError),
        ({"media_map": [("/a", "/b", "/c")]}, TypeError),
        ({"resampler": "cubic"}, ValueError),
    ],
)
def test_arguments_of_the_wrong_kind(tracks, arguments, error):
    with pytest.raises(error):
        tavlo.open(tracks, **arguments)


def test_plan_is_plain_data(tracks):
    with tavlo.open(tracks) as tl:
        plan = tl.plan()
        assert json.loads(json.dumps(plan)) == plan
        audio, video = plan["audio"], plan["video"]
        assert (audio["rate"], audio["channels"], audio["samples"]) == (48000, 2, 12 * 48000 * 2)
        assert [(c["path"], c["start"], c["end"]) for c in audio["clips"]] == [
            ("media/music.wav", 0.0, 6.0),
            ("media/music.wav", 6.0, 12.0),
            ("media/chime.wav", 2.8, 4.8),
            ("media/chime.wav", 8.8, 9.8),
        ]
        assert [c["path"] for c in video["clips"]][:3] == ["media/slide1.png", "media/slide2.png", "media/pattern.mp4"]
        assert plan["problems"] == []


def test_close_and_the_context_manager(tracks):
    with tavlo.open(tracks) as tl:
        frames = tl.frames()
        next(frames)
    assert tl.closed and repr(tl) == f"<tavlo.Timeline {str(tracks)!r} closed>"
    calls = [
        lambda: tl.duration,
        lambda: len(tl),
        lambda: tl.frame(1.0),
        lambda: tl.frame_at_index(0),
        lambda: tl.samples(0, 1),
        lambda: tl.plan(),
        lambda: tl.notes,
        lambda: tl.clip_failures,
        lambda: tl.render("never.wav"),
        lambda: next(frames),
        lambda: tl.__enter__(),
    ]
    for call in calls:
        with pytest.raises(tavlo.InvalidRequestError, match="closed"):
            call()
    tl.close()  # again: nothing happens
    assert not Path("never.wav").exists()
