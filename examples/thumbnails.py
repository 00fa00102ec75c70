#!/usr/bin/env python3
"""Thumbnails of a timeline: where its clips land, then one picture a second.

    python3 examples/thumbnails.py examples/tracks.json out/thumbs
    python3 examples/thumbnails.py edit.otio out/thumbs --media-root /mnt/media --every 5

Writes FOLDER/0000.ppm, 0001.ppm, ... (binary PPM, which most image viewers
and converters read) and prints each clip's placement from the plan.
"""

import argparse
import sys
from pathlib import Path

import tavlo


def write_ppm(path, rgb):
    """An H x W x 3 uint8 array as a binary PPM file."""
    height, width, _ = rgb.shape
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(rgb.tobytes())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("timeline", help="a timeline file (.json) or an OpenTimelineIO edit (.otio)")
    parser.add_argument("folder", type=Path, help="where the pictures go")
    parser.add_argument("--every", type=float, default=1.0, help="seconds between pictures (default 1)")
    parser.add_argument("--media-root", action="append", default=[], help="a folder to find missing media in")
    args = parser.parse_args()
    if not args.every > 0:
        parser.error("--every takes a time above 0")

    try:
        with tavlo.open(args.timeline, media_root=args.media_root) as tl:
            for note in tl.notes:
                print(f"note: {note['field'] or note['file']}: {note['message']}", file=sys.stderr)
            plan = tl.plan()
            for section in ("video", "audio"):
                for clip in (plan.get(section) or {}).get("clips", []):
                    print(f"{section}  {clip['start']:8.3f} - {clip['end']:8.3f} s  {clip['path']}")
            if not tl.has_video:
                return 0
            args.folder.mkdir(parents=True, exist_ok=True)
            count = 0
            while count * args.every < tl.duration:
                write_ppm(args.folder / f"{count:04d}.ppm", tl.frame(count * args.every))
                count += 1
            print(f"wrote {count} pictures of {tl.size[0]}x{tl.size[1]} to {args.folder}")
    except tavlo.InvalidTimelineError as e:
        print(e, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
