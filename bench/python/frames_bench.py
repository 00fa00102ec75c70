#!/usr/bin/env python3
"""Pictures of a timeline through the Python module, timed in the process:
the same loop as tavlo_session_frames_bench, whose figure it is read beside.

    frames_bench.py TIMELINE frame|iterate rgb24|yuv420p [FRAMES]

frame: tl.frame(i / rate) for each i; iterate: `for picture in tl.frames()`.
Prints "frames N seconds S fps F" (import and open excluded).
"""

import sys
import time

import tavlo


def middle(picture):
    """The middle byte (of Y for yuv420p), as the C++ host sums it."""
    plane = picture[0] if isinstance(picture, tuple) else picture
    return int(plane.reshape(-1)[plane.size // 2])


def main():
    path, mode, format = sys.argv[1:4]
    with tavlo.open(path) as tl:
        frames = int(sys.argv[4]) if len(sys.argv) > 4 else len(tl)
        rate, check = tl.frame_rate, 0
        t0 = time.perf_counter()
        if mode == "iterate":
            for _, picture in zip(range(frames), tl.frames(format=format)):
                check += middle(picture)
        else:
            for i in range(frames):
                check += middle(tl.frame(i / rate, format=format))
        s = time.perf_counter() - t0
    print(f"frames {frames} seconds {s:.3f} fps {frames / s:.1f} (check {check})")


if __name__ == "__main__":
    main()
