"""One timeline used from several threads at once gives what one thread gets."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np

import tavlo

TIMES = [0.3, 2.9, 5.95, 8.8, 10.1, 11.5]


def work(tl, times):
    """Pictures, samples and a short iteration at each time."""
    out = []
    for t in times:
        out.append(tl.frame(t, format="yuv420p")[0])
        out.append(tl.samples(t, t + 0.1))
        out.extend(p[0] for p in tl.frames(t, t + 0.2, format="yuv420p"))
    return out


def test_threads_take_turns_on_one_timeline(tracks):
    with tavlo.open(tracks) as tl:
        alone = work(tl, TIMES)
    with tavlo.open(tracks) as tl, ThreadPoolExecutor(4) as pool:
        # Each thread walks the times in its own order.
        orders = [TIMES[i:] + TIMES[:i] for i in range(4)]
        results = list(pool.map(lambda order: work(tl, order), orders))
    for i, (order, got) in enumerate(zip(orders, results)):
        want = work_in_order(alone, order)
        assert len(got) == len(want)
        for j, (g, w) in enumerate(zip(got, want)):
            np.testing.assert_array_equal(g, w, err_msg=f"thread {i}, item {j}")


def work_in_order(alone, order):
    per_time = len(alone) // len(TIMES)
    chunks = {t: alone[i * per_time:(i + 1) * per_time] for i, t in enumerate(TIMES)}
    return [item for t in order for item in chunks[t]]
