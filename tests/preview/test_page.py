"""The preview page in headless Chromium: it draws every clip where the
plan puts it (read back from the page and seen on a screenshot), a scrub
shows the picture a render from there makes, playing for 3 s advances the
playhead 3 s and plays the samples a WAV render writes, and an invalid edit
on disk shows its problems, then a valid one again keeps the playhead."""

import base64
import io
import json
import subprocess
import time

import numpy as np
import pytest
from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import TAVLO, run_tavlo, wait_for
from media_files import read_wav, read_y4m, rgb_of_yuv

# JPEG at quality 90 over the page's conversion to RGB, against the render's
# own pictures converted here: a lower PSNR is another picture.
MIN_PSNR_DB = 30.0
COLORS = {"video": (0x3B, 0x6E, 0xA8), "audio": (0x3F, 0x8F, 0x5A)}


@pytest.fixture
def browser():
    options = webdriver.ChromeOptions()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,1000",
                "--force-device-scale-factor=1", "--autoplay-policy=no-user-gesture-required"):
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    yield driver
    driver.quit()


def open_page(browser, preview):
    browser.get(preview.url)
    wait_for(lambda: browser.execute_script("return !!(window.tavloPreview && window.tavloPreview.state.model)"))
    return lambda script, *args: browser.execute_script(script, *args)


def shown_frame(js):
    return js("return window.tavloPreview.state.shownFrame")


def viewer_pixels(js):
    """The viewer canvas's pixels as drawn, RGB."""
    w, h, data = js("""const c = document.getElementById('viewer');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let s = ''; for (let i = 0; i < d.length; i += 32768) s += String.fromCharCode.apply(null, d.subarray(i, i + 32768));
        return [c.width, c.height, btoa(s)];""")
    return np.frombuffer(base64.b64decode(data), np.uint8).reshape(h, w, 4)[:, :, :3]


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255 ** 2 / mse)


def test_draws_every_clip_where_the_plan_puts_it(browser, preview, tracks):
    js = open_page(browser, preview)
    plan = json.loads(subprocess.run([TAVLO, "plan", "--json", tracks.name], cwd=tracks.parent,
                                     capture_output=True, text=True, check=True).stdout)
    wait_for(lambda: js("return window.tavloPreview.state.thumbs.size") == 5)
    rects = js("return window.tavloPreview.clipRects()")
    x0, x12 = js("return [window.tavloPreview.xOfTime(0), window.tavloPreview.xOfTime(12)]")
    scale = (x12 - x0) / 12
    drawn = {(r["kind"], r["from"], r["to"]) for r in rects}
    expected = {(kind, c["start"], c["end"]) for kind in ("video", "audio") for c in plan[kind]["clips"]}
    assert drawn == expected and len(rects) == 9
    shot = np.array(Image.open(io.BytesIO(browser.get_screenshot_as_png())).convert("RGB")).astype(int)
    for r in rects:
        # Its place from its times, to a pixel.
        assert r["x"] == pytest.approx(x0 + r["from"] * scale, abs=0.5), r
        assert r["w"] == pytest.approx((r["to"] - r["from"]) * scale, abs=1.0), r
        # And on the screen: the clip's band in its colour, inside its ends and not past them.
        y = int(r["y"] + r["h"] - r["band"] / 2)
        for x in (r["x"] + 3, r["x"] + r["w"] / 2, r["x"] + r["w"] - 3):
            assert np.abs(shot[y, int(x)] - COLORS[r["kind"]]).max() <= 8, (r["field"], x, shot[y, int(x)])
    # Just outside a clip with a gap beside it (the first chime) is not clip.
    chime = next(r for r in rects if r["kind"] == "audio" and r["from"] == 2.8)
    y = int(chime["y"] + chime["h"] - chime["band"] / 2)
    assert np.abs(shot[y, int(chime["x"]) - 4] - COLORS["audio"]).max() > 40
    assert np.abs(shot[y, int(chime["x"] + chime["w"]) + 4] - COLORS["audio"]).max() > 40


def test_a_scrub_shows_the_picture_a_render_from_there_makes(browser, preview, tracks):
    js = open_page(browser, preview)
    wait_for(lambda: shown_frame(js) == 0)
    canvas = browser.find_element(By.ID, "timeline")
    box = js("return document.getElementById('timeline').getBoundingClientRect().toJSON()")
    y = 14  # the ruler: the page's own drawing, clear of any clip
    results = []
    # A drag across the dissolve, the wipe, the video clip and the fade-out,
    # stopping at each: the picture under the playhead as the drag goes.
    chain = ActionChains(browser, duration=20)
    start = js("return window.tavloPreview.xOfTime(0.2)") - box["left"]
    chain.move_to_element_with_offset(canvas, int(start - box["width"] / 2), int(y - box["height"] / 2)).click_and_hold()
    chain.perform()
    for t in (3.0, 5.96, 7.4, 11.5):
        x = js("return window.tavloPreview.xOfTime(arguments[0])", t) - box["left"]
        ActionChains(browser, duration=20).move_to_element_with_offset(
            canvas, int(x - box["width"] / 2), int(y - box["height"] / 2)).perform()
        playhead = js("return window.tavloPreview.state.playhead")
        frame = round(playhead * 25)
        wait_for(lambda: shown_frame(js) == frame and not js("return window.tavloPreview.state.playing"))
        time.sleep(0.1)
        seen = viewer_pixels(js)
        out = tracks.parent / f"at{frame}.y4m"
        run_tavlo("render", tracks.name, "-o", out.name, "--from", f"{frame / 25:.6f}", "--to", f"{(frame + 1) / 25:.6f}",
                  cwd=tracks.parent)
        _, _, frames = read_y4m(out)
        rendered = rgb_of_yuv(*frames[0])
        results.append((frame, psnr(seen, rendered)))
    ActionChains(browser).release().perform()
    print("scrub PSNR (frame, dB):", results)
    for frame, db in results:
        assert db >= MIN_PSNR_DB, (frame, db)
    # Another frame's picture is far off: the comparison tells pictures apart.
    _, _, frames = read_y4m(tracks.parent / f"at{results[0][0]}.y4m")
    assert psnr(viewer_pixels(js), rgb_of_yuv(*frames[0])) < MIN_PSNR_DB - 5


def test_play_for_three_seconds_plays_the_rendered_sound(browser, preview, tracks):
    js = open_page(browser, preview)
    js("window.tavloPreview.seek(1.0); window.tavloPreview.recordAudio();")
    wait_for(lambda: shown_frame(js) == 25)
    body = browser.find_element(By.TAG_NAME, "body")
    body.send_keys(Keys.SPACE)
    # From the moment the playhead moves (the page gives the sound 0.1 s to be ready).
    wait_for(lambda: js("return window.tavloPreview.state.playhead") > 1.0, step=0.005)
    started = time.monotonic()
    from_s = js("return window.tavloPreview.state.playhead")
    time.sleep(3.0)
    body.send_keys(Keys.SPACE)
    wait_for(lambda: not js("return window.tavloPreview.state.playing"))
    elapsed = time.monotonic() - started
    advanced = js("return window.tavloPreview.state.playhead") - from_s
    figures = js("return window.tavloPreview.figures()")
    print(f"played {elapsed:.3f} s of wall time, the playhead advanced {advanced:.3f} s; {figures}")
    assert figures["audio_clock"], "the sound is the clock"
    assert advanced == pytest.approx(3.0, rel=0.05)
    assert advanced == pytest.approx(elapsed, rel=0.05)
    chunks = js("""return (window.tavloPreview.state.audioChunks || []).map(c => {
        const b = new Uint8Array(c.samples.buffer); let s = '';
        for (let i = 0; i < b.length; i += 32768) s += String.fromCharCode.apply(null, b.subarray(i, i + 32768));
        return [c.from, c.to, c.channels, btoa(s)]; });""")
    assert len(chunks) >= 6, "about 3 s of sound in chunks of 0.5 s"
    assert chunks[0][0] == "1.000000"
    for i, (start, end, channels, data) in enumerate(chunks[:6]):
        got = np.frombuffer(base64.b64decode(data), "<i2").reshape(-1, channels)
        out = tracks.parent / f"chunk{i}.wav"
        run_tavlo("render", tracks.name, "-o", out.name, "--from", start, "--to", end, cwd=tracks.parent)
        _, _, want = read_wav(out)
        assert got.shape == want.shape and np.array_equal(got, want), (start, end)
        assert np.abs(got).max() > 0


def test_an_invalid_edit_shows_its_problems_and_a_fix_keeps_the_playhead(browser, preview, tracks):
    js = open_page(browser, preview)
    js("window.tavloPreview.seek(4.0)")
    wait_for(lambda: shown_frame(js) == 100)
    good = tracks.read_text()
    lines = good.splitlines()
    line = next(i for i, text in enumerate(lines) if '"slide2.png"' in text or "slide2.png" in text) + 1
    tracks.write_text(good.replace('"path": "media/slide2.png", "start": 3, "end": 6',
                                   '"path": "media/slide2.png", "start": 3, "end": "six"'))
    asked = time.monotonic()
    wait_for(lambda: browser.find_element(By.ID, "problems").is_displayed(), timeout=5)
    print(f"problems shown {time.monotonic() - asked:.2f} s after the edit")
    rows = [[td.text for td in tr.find_elements(By.TAG_NAME, "td")]
            for tr in browser.find_elements(By.CSS_SELECTOR, "#problem-rows tr")]
    assert any(r[0].endswith("tracks.json") and r[1] == str(line) and r[2] == "video.tracks[0].clips[2].end"
               and r[3] for r in rows), rows
    tracks.write_text(good.replace('"start": 8.8,', '"start": 8.0,'))
    wait_for(lambda: not browser.find_element(By.ID, "problems").is_displayed(), timeout=5)
    wait_for(lambda: any(r["from"] == 8.0 for r in js("return window.tavloPreview.clipRects()")))
    assert js("return window.tavloPreview.state.playhead") == pytest.approx(4.0)
    wait_for(lambda: shown_frame(js) == 100)
