#!/usr/bin/env bash
# The round trip of `tavlo convert`: every timeline of the round-trip tests
# (the shapes the tests render, and examples/*.json) converted to .otio and
# rendered again, its Y4M and WAV compared with the timeline's own render.
# Prints one row per timeline: the edit's tracks, clips and transitions, and
# the frames and samples compared and found equal.
#
# Usage: bench/convert_round_trip.sh [build-dir]   (default: build; needs
# tavlo and tavlo_cli_tests built there)
set -euo pipefail
build="${1:-build}"
tests="$build/tests/integration/cli/tavlo_cli_tests"
[[ -x "$tests" ]] || { echo "no $tests: build the target tavlo_cli_tests first" >&2; exit 2; }
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
status=0
"$tests" --gtest_filter='RoundTripTest.*' --gtest_output="json:$out/round_trip.json" >"$out/log" 2>&1 || status=$?
python3 - "$out/round_trip.json" <<'PY'
import json, re, sys

rows = []
for suite in json.load(open(sys.argv[1]))["testsuites"]:
    for test in suite["testsuite"]:
        for key, value in test.items():
            m = isinstance(value, str) and re.match(
                r"(\d+) tracks, (\d+) clips, (\d+) transitions; frames (\d+)/(\d+) equal; samples (\d+)/(\d+) equal",
                value)
            if m:
                rows.append((key,) + tuple(int(x) for x in m.groups()))
head = ("timeline", "tracks", "clips", "transitions", "frames", "equal", "samples", "equal")
width = max(len(r[0]) for r in rows + [head])
print(f"| {head[0]:<{width}} | " + " | ".join(f"{h:>11}" for h in head[1:]) + " |")
print(f"|{'-' * (width + 2)}|" + "|".join("-" * 13 for _ in head[1:]) + "|")
for name, tracks, clips, trans, eq_f, frames, eq_s, samples in rows:
    cells = (tracks, clips, trans, frames, eq_f, samples, eq_s)
    print(f"| {name:<{width}} | " + " | ".join(f"{c:>11}" for c in cells) + " |")
total_f = sum(r[5] for r in rows); total_s = sum(r[7] for r in rows)
equal_f = sum(r[4] for r in rows); equal_s = sum(r[6] for r in rows)
print(f"\n{len(rows)} timelines: {equal_f}/{total_f} frames and {equal_s}/{total_s} samples equal")
PY
if [[ $status -ne 0 ]]; then
    echo "the round-trip tests failed:" >&2
    tail -40 "$out/log" >&2
fi
exit "$status"
