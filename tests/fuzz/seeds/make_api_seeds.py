#!/usr/bin/env python3
"""Writes the seed corpus of api_fuzzer: a few well-formed timelines (sane
formats, sources that play, ordinary parameters) in the byte layout that
api_fuzzer.cpp reads, so fuzzing starts from the paths hosts use. Run from
anywhere; writes tests/fuzz/corpus/api_fuzzer/seed-*."""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "corpus", "api_fuzzer")

# Indexes into the tables of api_fuzzer.cpp.
T = {0.0: 0, 0.5: 8, 1.0: 9, 1.5: 10, 2.0: 11, 2.5: 12, 3.7: 13, 10.0: 14, -1.0: 22, "nan": 24, 4.0: 29}
RATE = {25.0: 7, 30.0: 9, 0.0: 0, 29.97: 8, 250.0: 13}
SR = {0: 0, 8000: 2, 44100: 6, 48000: 7, 22050: 4}
BITS16 = 0
COUNTS = {0: 0, 25: 6, 30: 7, 100: 8, 250: 9, 1000: 10}
SIDES = {16: 6, 32: 8, 64: 10, 320: 11, 240: 12, 0: 0, 17: 7}
WORDS0 = 0
VOL = {100: 0, 50: 2, 200: 3}


class Seed:
    def __init__(self):
        self.b = bytearray()

    def byte(self, v):
        self.b.append(v & 0xFF)


def audio_source(s, rate, channels, duration):
    s.byte(SR[rate]); s.byte(channels); s.byte(T[duration]); s.byte(WORDS0)  # rate, channels, duration, caps
    s.byte(BITS16)            # bits
    s.byte(0)                 # length from duration
    s.byte(0)                 # chunk 1152
    s.byte(0x80)              # seek works
    s.byte(0x80)              # media info present
    s.byte(0)                 # opens
    s.byte(0)                 # no misbehaviour


def video_source(s, rate, frames, w, h):
    s.byte(RATE[rate]); s.byte(COUNTS[frames]); s.byte(WORDS0)
    s.byte(SIDES[w]); s.byte(SIDES[h])
    s.byte(0)                 # frames from TotalFrames
    s.byte(0x80)              # seek works
    s.byte(0x80)              # media info
    s.byte(0)                 # opens
    s.byte(0)                 # no misbehaviour


def audio_params(s, start, end, trim_from, trim_to, volume=100):
    for t in (start, end, trim_from, trim_to):
        s.byte(T[t])
    s.byte(VOL[volume])
    s.byte(WORDS0); s.byte(WORDS0)  # DecMod, Type
    s.byte(1); s.byte(1)            # ProgramID 0, Track 0


def video_params(s, start, end, trim_from, trim_to):
    for t in (start, end, trim_from, trim_to):
        s.byte(T[t])
    s.byte(0)                       # no crop
    for _ in range(5):
        s.byte(WORDS0)              # effects
    s.byte(WORDS0); s.byte(WORDS0)  # DecMod, Type
    s.byte(1); s.byte(1)            # ProgramID 0, Track 0
    for _ in range(4):
        s.byte(WORDS0)              # SubTitle, ExtraOption, ResizeOptionA, ResizeOptionB


def audio_seed(name, ops, clips, out_rate=44100, out_channels=2):
    s = Seed()
    s.byte(1)  # audio
    for i in range(6):
        audio_source(s, [44100, 48000, 22050, 8000, 44100, 48000][i], [2, 1, 2, 6, 1, 2][i], [2.0, 1.5, 3.7, 1.0, 0.5, 4.0][i])
    s.byte(SR[out_rate]); s.byte(out_channels); s.byte(BITS16)
    s.byte(len(clips))
    for path, params in clips:
        audio_params(s, *params)
        s.byte(path)      # path
        s.byte(0x80)      # params given
    for op in ops:
        for v in op:
            s.byte(v)
    return name, bytes(s.b)


def video_seed(name, ops, clips, out=(32, 16), rate=25.0):
    s = Seed()
    s.byte(0)  # video
    for i in range(6):
        video_source(s, [25.0, 30.0, 29.97, 25.0, 30.0, 25.0][i], [25, 30, 100, 250, 25, 1000][i], 16, 16)
    s.byte(SIDES[out[0]]); s.byte(SIDES[out[1]]); s.byte(RATE[rate])
    s.byte(WORDS0); s.byte(WORDS0)  # Extra1, Extra2
    s.byte(0)                       # no overlay
    s.byte(len(clips))
    for path, params in clips:
        video_params(s, *params)
        s.byte(path)
        s.byte(0x80)
    for op in ops:
        for v in op:
            s.byte(v)
    return name, bytes(s.b)


READ = [0]
READS = lambda n: [7, n - 1]
SEEK = lambda t: [1, T[t]]
CLOSE = [4]
LATE_ADD = [5] + [T[0.0], T[1.0], T[0.0], T[0.0], 0, 0, 0, 1, 1] + [0]

GET = [0]
STEP = lambda k: [1, k]      # index into {1,1,1,2,3,10,100,0,-1,min}
SEEKT = lambda t: [2, T[t], 0]
SEEKF = lambda f: [3, COUNTS[f], 0]

seeds = [
    audio_seed("seed-audio-one-clip", [READS(64), SEEK(1.0), READS(20), [2], [3]],
               [(0, (0.0, 0.0, 0.0, 0.0))]),
    audio_seed("seed-audio-overlap-stretch-remix",
               [READS(64), SEEK(0.5), READS(64), SEEK(3.7), READS(64), SEEK(0.0), READS(64), LATE_ADD, CLOSE, READS(8)],
               [(0, (0.0, 0.0, 0.0, 0.0)), (1, (0.5, 2.5, 0.0, 0.0, 50)), (3, (1.0, 4.0, 0.5, 1.0, 200)),
                (2, (0.0, 1.0, 1.0, 2.0))], out_rate=48000, out_channels=2),
    audio_seed("seed-audio-format-from-source", [READS(64), READS(64), SEEK(1.5), READS(64)],
               [(2, (0.0, 0.0, 0.0, 0.0)), (4, (1.0, 0.0, 0.0, 0.0))], out_rate=0, out_channels=0),
    video_seed("seed-video-two-clips",
               [GET, STEP(0), GET, STEP(6), GET, SEEKT(0.5), GET, SEEKF(25), GET, STEP(5), GET, [4], [5], [8]],
               [(0, (0.0, 1.0, 0.0, 0.0)), (1, (1.0, 2.0, 0.0, 0.0))]),
    video_seed("seed-video-gap-trim-close",
               [GET, STEP(6), STEP(6), GET, SEEKT(2.5), GET, SEEKT(0.0), STEP(5), GET, [6], GET, [7] + [0] * 20],
               [(2, (0.5, 1.5, 1.0, 2.0)), (3, (2.0, 4.0, 0.0, 0.0)), (5, (3.7, 0.0, 0.0, 0.0))], rate=30.0),
    video_seed("seed-video-rate-from-source", [GET, STEP(5), GET, SEEKF(100), GET],
               [(1, (0.0, 0.0, 0.0, 0.0))], rate=0.0),
]

os.makedirs(OUT, exist_ok=True)
for name, data in seeds:
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
# A few inputs of noise, fixed so the corpus does not change between runs.
rng = random.Random(20261222)
for i in range(4):
    with open(os.path.join(OUT, "seed-noise-%d" % i), "wb") as f:
        f.write(bytes(rng.randrange(256) for _ in range(300)))
