"""Pictures and samples: exactly what `tavlo render` writes for the same range."""

import math

import numpy as np
import pytest

import tavlo
from conftest import run_tavlo
from media_files import read_wav, read_y4m, rgb_of_yuv

# Ranges inside transitions of examples/tracks.json: the dissolve of two
# stills under the logo, with a resampled chime mixed in; the wipe into the
# test pattern over the crossfade of the music.
RANGES = [(2.92, 3.2), (5.88, 6.16)]


@pytest.fixture(scope="module")
def timeline(tracks):
    with tavlo.open(tracks) as tl:
        yield tl


@pytest.fixture(scope="module")
def rendered(tracks):
    """(start, end) -> (Y4M frames, WAV samples) of `tavlo render --from --to`."""
    out = {}
    for start, end in RANGES:
        y4m, wav = tracks.parent / f"range-{start}.y4m", tracks.parent / f"range-{start}.wav"
        for file in (y4m, wav):
            run_tavlo("render", tracks, "-o", file, "--from", start, "--to", end, "-q", cwd=tracks.parent)
        out[start, end] = (read_y4m(y4m)[2], read_wav(wav)[2])
    return out


@pytest.mark.parametrize("start, end", RANGES)
def test_pictures_and_samples_equal_a_render_of_the_range(timeline, rendered, start, end):
    frames, samples = rendered[start, end]
    assert len(frames) == round((end - start) * 25)
    y, u, v = timeline.frame(start, format="yuv420p")
    assert (y.shape, u.shape, v.shape) == ((360, 640), (180, 320), (180, 320))
    for got, want in zip((y, u, v), frames[0]):
        np.testing.assert_array_equal(got, want)
    for i, (got, want) in enumerate(zip(timeline.frames(start, end, format="yuv420p"), frames, strict=True)):
        for plane, (g, w) in enumerate(zip(got, want)):
            np.testing.assert_array_equal(g, w, err_msg=f"frame {i} plane {plane}")
    got = timeline.samples(start, end)
    assert got.dtype == np.int16 and got.shape == samples.shape == (round((end - start) * 48000), 2)
    np.testing.assert_array_equal(got, samples)


def test_rgb_is_the_pictures_conversion(timeline, rendered):
    start, end = RANGES[0]
    rgb = timeline.frame(start)
    assert rgb.shape == (360, 640, 3) and rgb.dtype == np.uint8 and rgb.flags.c_contiguous
    diff = np.abs(rgb.astype(int) - rgb_of_yuv(*rendered[start, end][0][0]))
    # The module interpolates chroma and rounds its own way: a pixel or two
    # off, more at sharp edges; a swapped channel or a shifted row is far more.
    assert diff.mean() < 2.5 and np.percentile(diff, 99) <= 6


def test_iterators_step_on_from_their_own_place(timeline, rendered):
    (a, b), (c, d) = RANGES
    first, second = timeline.frames(a, b, format="yuv420p"), timeline.frames(c, d, format="yuv420p")
    assert first.index == round(a * 25)
    want_first, want_second = rendered[a, b][0], rendered[c, d][0]
    for i in range(len(want_first)):
        timeline.frame(11.0)  # moves the timeline between steps
        for it, want in ((first, want_first), (second, want_second)):
            np.testing.assert_array_equal(next(it)[0], want[i][0], err_msg=f"step {i}")
    with pytest.raises(StopIteration):
        next(first)


def test_iteration_covers_every_frame(timeline):
    count = 0
    for count, picture in enumerate(timeline, 1):
        assert picture.shape == (360, 640, 3)
    assert count == len(timeline) == 300
    np.testing.assert_array_equal(picture, timeline[-1])
    assert list(timeline.frames(start=11.9)) != [] and list(timeline.frames(start=12.0)) == []
    assert len(list(timeline.frames(0.0, 0.2))) == 5


def test_times_and_indexes_at_the_edges(timeline):
    last = timeline.frame_at_index(299)
    np.testing.assert_array_equal(timeline.frame_at_index(-1), last)
    np.testing.assert_array_equal(timeline[299], last)
    # 11.99 s rounds to frame 300, past the last: the last shows then.
    np.testing.assert_array_equal(timeline.frame(11.99), last)
    np.testing.assert_array_equal(timeline.frame(11.97), last)
    for index in (300, -301):
        with pytest.raises(IndexError):
            timeline.frame_at_index(index)
    for time in (-0.01, 12.0, math.nan, math.inf):
        with pytest.raises(tavlo.InvalidRequestError):
            timeline.frame(time)
    with pytest.raises(ValueError, match="rgb24"):
        timeline.frame(1.0, format="bgr24")
    with pytest.raises(tavlo.InvalidRequestError):
        timeline.frames(start=-1.0)


def test_samples_at_the_edges(timeline):
    for start, end in ((1.0, 1.0), (2.0, 1.0), (-1.0, 1.0), (0.0, math.inf), (math.nan, 1.0)):
        with pytest.raises(tavlo.InvalidRequestError):
            timeline.samples(start, end)
    tail = timeline.samples(11.5, 12.5)
    assert tail.shape == (48000, 2)
    assert tail[24000:].any() == False and tail[:24000].any()  # silence past the end of the sound
    assert timeline.samples(0, 1 / 48000).shape == (1, 2)


def test_arrays_outlive_the_timeline(tracks):
    with tavlo.open(tracks) as tl:
        rgb, (y, u, v), pcm = tl.frame(4.0), tl.frame(4.0, format="yuv420p"), tl.samples(4.0, 4.5)
        first = (rgb.copy(), y.copy(), pcm.copy())
    del tl
    for kept, copy in zip((rgb, y, pcm), first):
        np.testing.assert_array_equal(kept, copy)
    assert u.base is y.base  # the three planes share one buffer


def test_the_output_format_asked_at_open_is_the_one_a_render_with_those_options_writes(tracks):
    start, end = RANGES[0]
    y4m, wav = tracks.parent / "small.y4m", tracks.parent / "small.wav"
    options = ("--size", "320x180", "--frame-rate", "30000/1001", "--sample-rate", "44100", "--channels", "1")
    for file in (y4m, wav):
        run_tavlo("render", tracks, "-o", file, "--from", start, "--to", end, "-q", *options, cwd=tracks.parent)
    frames, samples = read_y4m(y4m)[2], read_wav(wav)[2]
    with tavlo.open(tracks, size=(320, 180), frame_rate="30000/1001", sample_rate=44100, channels=1) as tl:
        assert (tl.size, tl.sample_rate, tl.channels) == ((320, 180), 44100, 1)
        assert tl.frame_rate == pytest.approx(30000 / 1001)
        for got, want in zip(tl.frame(start, format="yuv420p"), frames[0]):
            np.testing.assert_array_equal(got, want)
        np.testing.assert_array_equal(tl.samples(start, end), samples)
    for bad in ({"size": (0, 180)}, {"frame_rate": 0}, {"sample_rate": 10}, {"channels": 15}):
        with pytest.raises(ValueError):
            tavlo.open(tracks, **bad)
    with pytest.raises(TypeError):
        tavlo.open(tracks, frame_rate=[25])
