"""A document with looks: the module's plan names them and its pictures are
what `tavlo render` writes of the same range."""

import json

import numpy as np

import tavlo
from conftest import run_tavlo
from media_files import read_y4m


def test_a_look_reaches_the_plan_and_the_pictures(examples):
    size = 5
    rows = [f"{1 - r / 4:.4f} {g / 4:.4f} {b / 4 * 0.8:.4f}"
            for b in range(size) for g in range(size) for r in range(size)]
    (examples / "cool.cube").write_text(f'TITLE "cool"\nLUT_3D_SIZE {size}\n' + "\n".join(rows) + "\n")
    doc = examples / "looks.json"
    doc.write_text(json.dumps({"video": {"width": 640, "height": 360, "frame_rate": 25, "clips": [
        {"path": "media/pattern.mp4", "end": 1, "lut": "cool.cube", "gamma": [1.2, 1, 0.9]}]}}))
    run_tavlo("render", doc, "-o", examples / "looks.y4m", "--from", 0.4, "--to", 0.48, "-q", cwd=examples)
    frames = read_y4m(examples / "looks.y4m")[2]
    with tavlo.open(doc) as tl:
        clip = tl.plan()["video"]["clips"][0]
        assert clip["look"] == {"lut": "cool.cube", "gamma": [1.2, 1.0, 0.9]}
        for got, want in zip(tl.frames(0.4, 0.48, format="yuv420p"), frames, strict=True):
            for g, w in zip(got, want):
                np.testing.assert_array_equal(g, w)
