"""Renders from Python: the files, progress, cancelling, jobs."""

import os
import signal
import threading

import pytest

import tavlo
from conftest import run_tavlo
from media_files import read_wav, read_y4m


@pytest.fixture(scope="module")
def timeline(tracks):
    with tavlo.open(tracks) as tl:
        yield tl


def test_render_writes_what_tavlo_render_writes(timeline, tracks, tmp_path):
    calls = []
    result = timeline.render(tmp_path / "mine.wav", progress=lambda done, total: calls.append((done, total)))
    run_tavlo("render", tracks, "-o", tmp_path / "cli.wav", "-q", cwd=tracks.parent)
    assert (tmp_path / "mine.wav").read_bytes() == (tmp_path / "cli.wav").read_bytes()
    assert result == {
        "output": str(tmp_path / "mine.wav"),
        "start": 0.0,
        "end": 12.0,
        "jobs": 1,
        "clips_left_out": [],
        "video_codec": None,
        "audio_codec": None,
    }
    assert calls[0] == (0.0, 12.0) and calls[-1] == (12.0, 12.0)
    assert [done for done, _ in calls] == sorted(done for done, _ in calls)


def test_jobs_give_the_same_bytes_and_call_back_on_this_thread(timeline, tmp_path):
    threads = set()

    def progress(done, total):
        threads.add(threading.get_ident())

    timeline.render(tmp_path / "one.wav", jobs=1)
    result = timeline.render(tmp_path / "two.wav", jobs=2, progress=progress)
    assert result["jobs"] == 2
    assert (tmp_path / "one.wav").read_bytes() == (tmp_path / "two.wav").read_bytes()
    assert threads == {threading.get_ident()}


def test_a_range_to_an_encoded_file(timeline, tmp_path):
    calls = []
    result = timeline.render(
        tmp_path / "cut.mp4", start=2.5, to=3.5, threads=2, progress=lambda *a: calls.append(a) and None
    )
    assert (result["start"], result["end"]) == (2.5, 3.5)
    assert result["video_codec"] in ("libx264", "mpeg4") and result["audio_codec"] == "aac"  # libavcodec's names
    assert calls[-1] == (1.0, 1.0)
    assert (tmp_path / "cut.mp4").stat().st_size > 0
    # The spellings of the CLI's --from and --to take the same range.
    timeline.render(tmp_path / "a.y4m", from_=1.0, end=1.2)
    assert len(read_y4m(tmp_path / "a.y4m")[2]) == 5


def test_encoder_settings_reach_the_encoder(timeline, tmp_path):
    result = timeline.render(
        tmp_path / "cut.mkv", start=2.5, end=3.0, video_codec="hevc", pixel_format="yuv420p10le", crf=30,
        preset="ultrafast", keyframe_interval=5, audio_codec="flac",
    )
    assert (result["video_codec"], result["audio_codec"]) == ("libx265", "flac")
    result = timeline.render(tmp_path / "cut.mp4", start=2.5, end=3.0, bitrate=400_000, audio_bitrate="96k")
    assert result["video_codec"] == "libx264"
    assert timeline.render(tmp_path / "edit.mov", start=2.5, end=3.0, preset_name="edit")["video_codec"] == "prores_ks"


class Stop(Exception):
    pass


def stop_by_raising(done, total):
    raise Stop()


def stop_by_interrupt(done, total):
    os.kill(os.getpid(), signal.SIGINT)


@pytest.mark.parametrize(
    "progress, error",
    [
        (lambda done, total: done < 1.0, tavlo.CancelledError),
        (lambda done, total: 0, tavlo.CancelledError),
        (stop_by_raising, Stop),
        (stop_by_interrupt, KeyboardInterrupt),
    ],
)
@pytest.mark.parametrize("jobs", [1, 3])
def test_cancelling_leaves_nothing(timeline, tmp_path, progress, error, jobs):
    out = tmp_path / "cancelled.y4m"
    with pytest.raises(error):
        timeline.render(out, jobs=jobs, progress=progress)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize(
    "settings, error",
    [
        ({"output": "out.txt"}, tavlo.InvalidRequestError),
        ({"output": "out.wav", "format": "ogg"}, tavlo.InvalidRequestError),
        ({"output": "out.wav", "jobs": 0}, tavlo.InvalidRequestError),
        ({"output": "out.wav", "threads": -1}, tavlo.InvalidRequestError),
        ({"output": "out.mp4", "video_codec": "theora"}, tavlo.InvalidRequestError),
        ({"output": "out.mp4", "video_codec": "prores"}, tavlo.InvalidRequestError),
        ({"output": "out.mp4", "crf": 20, "bitrate": "5M"}, tavlo.InvalidRequestError),
        ({"output": "out.wav", "crf": 20}, tavlo.InvalidRequestError),
        ({"output": "out.mp4", "bitrate": 2.5}, TypeError),
        ({"output": "out.wav", "start": 13.0}, tavlo.InvalidRequestError),
        ({"output": "out.wav", "start": 2.0, "end": 1.0}, tavlo.InvalidRequestError),
        ({"output": "out.mp4", "segment": True}, tavlo.InvalidRequestError),
        ({"output": "out.wav", "start": 1.0, "from_": 1.0}, TypeError),
        ({"output": "out.wav", "end": 2.0, "to": 2.0}, TypeError),
        ({"output": "out.wav", "progress": 5}, TypeError),
        ({"output": 5}, TypeError),
    ],
)
def test_settings_refused(timeline, tmp_path, settings, error):
    settings = dict(settings, output=settings["output"] if settings["output"] == 5 else tmp_path / settings["output"])
    with pytest.raises(error):
        timeline.render(**settings)
    assert os.listdir(tmp_path) == []


def test_a_render_the_timeline_cannot_make(examples, tmp_path):
    (tmp_path / "pictures.json").write_text(
        '{"video": {"width": 64, "height": 36, "frame_rate": 25, "clips": [{"path": "%s", "start": 0, "end": 1}]}}'
        % (examples / "media/slide1.png")
    )
    with tavlo.open(tmp_path / "pictures.json") as tl, pytest.raises(tavlo.InvalidTimelineError) as raised:
        tl.render(tmp_path / "sound.wav")
    assert raised.value.problems[0]["field"] == "audio"


def test_pictures_while_rendering(timeline, tmp_path):
    """The callback may ask the timeline for pictures and samples, and a
    close() during the render lets it finish."""
    seen = []

    def progress(done, total):
        if not seen:
            seen.append(timeline.frame(1.0).shape)
            seen.append(timeline.samples(1.0, 1.1).shape)
        return True

    timeline.render(tmp_path / "out.wav", progress=progress)
    assert seen == [(360, 640, 3), (4800, 2)]
    assert read_wav(tmp_path / "out.wav")[2].shape == (12 * 48000, 2)


def test_close_during_a_render_lets_it_finish(tracks, tmp_path):
    tl = tavlo.open(tracks)

    def progress(done, total):
        tl.close()

    tl.render(tmp_path / "out.y4m", start=1.0, end=1.4, progress=progress)
    assert tl.closed and len(read_y4m(tmp_path / "out.y4m")[2]) == 10


def test_a_loudness_target_reaches_samples_renders_and_the_measurement(tracks, tmp_path):
    run_tavlo("render", tracks, "-o", tmp_path / "cli.wav", "-q", "--loudness", "-18", cwd=tracks.parent)
    with tavlo.open(tracks, loudness=-18) as tl:
        tl.render(tmp_path / "mine.wav")
        measured = tl.loudness()
        samples = tl.samples(3.0, 3.5)
    assert (tmp_path / "mine.wav").read_bytes() == (tmp_path / "cli.wav").read_bytes()
    rate, channels, pcm = read_wav(tmp_path / "cli.wav")
    assert samples.tolist() == pcm[3 * rate : int(3.5 * rate)].tolist()
    gain = measured["gain"]
    assert gain["target"] == -18 and gain["true_peak_ceiling"] == -1
    assert gain["gain_db"] == pytest.approx(-18 - measured["integrated"]) or gain["limited"]
    with tavlo.open(tracks) as plain:
        assert plain.loudness()["gain"] is None
        assert plain.loudness()["integrated"] == measured["integrated"]
    with pytest.raises(tavlo.InvalidRequestError):
        tavlo.open(tracks, loudness=5)
