#!/usr/bin/env python3
"""Figures of `tavlo preview`, in headless Chromium through Selenium:

- scrub latency, from the page's picture request to the picture drawn, of
  seeks to random frames (each waited for) on a 1080p H.264 timeline with
  long GOPs (250 frames, B-frames) and on a timeline of stills: median and
  95th percentile;
- pictures dropped while playing at 1x (frames the clock passed that were
  never drawn), with the picture/sound offset the page measures;
- the server's memory (VmRSS, VmHWM) before and after scrubbing at random
  over HTTP for --minutes.

Usage: bench/preview/preview_bench.py --tavlo build/tools/tavlo/tavlo [--minutes 10] [--seeks 200]
Needs ffmpeg, chromium, chromium-driver, python3-selenium (scripts/setup).
"""

import argparse
import json
import random
import re
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def make_media(folder):
    ff = ["ffmpeg", "-v", "error", "-y"]
    subprocess.run(ff + ["-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=60",
                         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=60",
                         "-c:v", "libx264", "-preset", "veryfast", "-g", "250", "-bf", "3", "-pix_fmt", "yuv420p",
                         "-c:a", "aac", "-shortest", str(folder / "long_gop.mp4")], check=True)
    for i, color in enumerate(("red", "green", "blue", "yellow", "purple", "orange")):
        subprocess.run(ff + ["-f", "lavfi", "-i", f"color=c={color}:size=1920x1080", "-frames:v", "1",
                             str(folder / f"still{i}.png")], check=True)
    (folder / "long_gop.json").write_text(json.dumps({
        "audio": {"rate": 48000, "channels": 2, "clips": [{"path": "long_gop.mp4"}]},
        "video": {"width": 1920, "height": 1080, "frame_rate": 25, "clips": [{"path": "long_gop.mp4"}]}}))
    (folder / "stills.json").write_text(json.dumps({
        "video": {"width": 1920, "height": 1080, "frame_rate": 25,
                  "clips": [{"path": f"still{i}.png", "start": 5 * i, "end": 5 * i + 5} for i in range(6)]}}))


class Preview:
    def __init__(self, tavlo, timeline):
        self.process = subprocess.Popen([tavlo, "preview", timeline.name, "--no-open"], cwd=timeline.parent,
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        found = re.search(r"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))", line)
        if not found:
            sys.exit(f"tavlo preview did not start: {line}")
        self.url, self.port, self.token = found.group(1), int(found.group(2)), found.group(3)

    def memory_kib(self):
        fields = {}
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("VmRSS", "VmHWM", "Threads"):
                    fields[key] = int(value.split()[0])
        return fields

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def browser():
    options = webdriver.ChromeOptions()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,1000",
                "--autoplay-policy=no-user-gesture-required"):
        options.add_argument(arg)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def wait(check, timeout=30):
    end = time.monotonic() + timeout
    while not check():
        if time.monotonic() > end:
            raise TimeoutError(check)
        time.sleep(0.005)


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(p * len(s)))]


def scrub_latency(driver, preview, seeks):
    driver.get(preview.url)
    js = driver.execute_script
    wait(lambda: js("return !!(window.tavloPreview && window.tavloPreview.state.model)"))
    frames = js("return window.tavloPreview.state.model.timeline.frames")
    wait(lambda: js("return window.tavloPreview.state.shownFrame") == 0)
    js("window.tavloPreview.state.stats.latencies = []")
    rng = random.Random(1)
    for _ in range(seeks):
        f = rng.randrange(frames)
        js("window.tavloPreview.seek(arguments[0] / 25)", f)
        wait(lambda: js("return window.tavloPreview.state.shownFrame") == f)
    latencies = js("return window.tavloPreview.state.stats.latencies")
    return percentile(latencies, 0.5), percentile(latencies, 0.95), len(latencies)


def playback(driver, preview, seconds):
    driver.get(preview.url)
    js = driver.execute_script
    wait(lambda: js("return !!(window.tavloPreview && window.tavloPreview.state.model)"))
    wait(lambda: js("return window.tavloPreview.state.shownFrame") == 0)
    js("document.getElementById('play').click()")
    time.sleep(seconds)
    js("document.getElementById('play').click()")
    return js("return window.tavloPreview.figures()")


def long_scrub(preview, minutes):
    before = preview.memory_kib()
    model = json.loads(urllib.request.urlopen(
        f"http://127.0.0.1:{preview.port}/model?token={preview.token}&v=0").read())
    frames = model["timeline"]["frames"]
    rng = random.Random(2)
    start = time.monotonic()
    end, seq, count, next_sample = start + minutes * 60, 0, 0, start + 60
    samples = []
    while time.monotonic() < end:
        if time.monotonic() >= next_sample:
            samples.append(preview.memory_kib()["VmRSS"] // 1024)
            next_sample += 60
        seq += 1
        f = rng.randrange(frames)
        urllib.request.urlopen(
            f"http://127.0.0.1:{preview.port}/frame?token={preview.token}&f={f}&seq={seq}&page=1").read()
        count += 1
    return before, preview.memory_kib(), count, samples


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tavlo", required=True)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--seeks", type=int, default=200)
    parser.add_argument("--play-seconds", type=float, default=10)
    args = parser.parse_args()
    tavlo = str(Path(args.tavlo).resolve())
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        make_media(folder)
        driver = browser()
        try:
            for name in ("long_gop", "stills"):
                p = Preview(tavlo, folder / f"{name}.json")
                median, p95, n = scrub_latency(driver, p, args.seeks)
                print(f"{name}: scrub latency request->picture drawn over {n} seeks: "
                      f"median {median:.1f} ms, p95 {p95:.1f} ms", flush=True)
                f = playback(driver, p, args.play_seconds)
                print(f"{name}: playing {args.play_seconds:g} s at 1x: {f['frames_played']} frames played, "
                      f"{f['pictures_drawn']} drawn, {max(0, f['frames_played'] - f['pictures_drawn'])} never drawn "
                      f"({f['pictures_dropped']} of them arrived late), "
                      f"picture-sound offset {f['av_offset_ms']:.1f} ms (clock: "
                      f"{'sound' if f['audio_clock'] else 'system'})", flush=True)
                p.stop()
        finally:
            driver.quit()
        p = Preview(tavlo, folder / "long_gop.json")
        before, after, count, samples = long_scrub(p, args.minutes)
        print(f"long_gop: {count} random picture requests over {args.minutes:g} min: "
              f"VmRSS {before['VmRSS'] / 1024:.0f} -> {after['VmRSS'] / 1024:.0f} MiB, "
              f"VmHWM {after['VmHWM'] / 1024:.0f} MiB, threads {before['Threads']} -> {after['Threads']}; "
              f"VmRSS each minute: {samples} MiB", flush=True)
        p.stop()


if __name__ == "__main__":
    main()
