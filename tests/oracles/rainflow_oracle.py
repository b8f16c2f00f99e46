"""The rainflow rule of rainflow_oracle.h, for the Python tests.

Reversals: the first and last points and every y[k] with
(y[k] - y[k-1]) (y[k+1] - y[k]) <= 0, taken as float32 as the program
takes them.  Counting: with Y the range of the older pair and X of the newer
pair of the last three reversals, X >= Y (Y > 0) counts Y: half a cycle when
the older pair starts the history (its first point is dropped), a whole
cycle otherwise (its two points are dropped); whatever is left counts half a
cycle per range.  rainflow_oracle.h scans the whole list from its start after
every count; reading the reversals one at a time onto a stack counts the
same ranges in the same order, in linear time.
"""

import numpy as np


def reversals(y):
    y = np.asarray(y, dtype=np.float64)
    keep = np.ones(len(y), dtype=bool)
    step = np.diff(y)
    keep[1:-1] = step[:-1] * step[1:] <= 0
    return y[keep].astype(np.float32).astype(np.float64)


def rainflow(y):
    """(ranges, counts) of history y, in counting order."""
    ranges, counts = [], []
    stack = []
    for point in reversals(y).tolist():
        stack.append(point)
        while len(stack) >= 3:
            newer = abs(stack[-1] - stack[-2])
            older = abs(stack[-2] - stack[-3])
            if newer < older or older == 0:
                break
            ranges.append(older)
            if len(stack) == 3:
                counts.append(0.5)
                del stack[0]
            else:
                counts.append(1.0)
                del stack[-3:-1]
    for first, second in zip(stack[:-1], stack[1:]):
        if first != second:
            ranges.append(abs(first - second))
            counts.append(0.5)
    return np.array(ranges), np.array(counts)


def damage(y, b):
    """Sum over cycles of count x (range / 2)^b, for each exponent of b."""
    ranges, counts = rainflow(y)
    return np.array([np.sum(counts * (ranges / 2.0) ** exponent) for exponent in np.atleast_1d(b)])
