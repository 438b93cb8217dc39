#!/usr/bin/env python3
"""Writes the small H-table files used by the estimation end-to-end tests.

Each table describes a class of n equal-rate sites in which a site differs
from its initial state once it has been hit (no back mutation): H[d][h] is
the probability that h uniform hits touch exactly d distinct sites.  The
occupancy recursion is exact, so every column sums to 1.  Layout: n, the
column count C = min(max(n + 60, 300), 1000), then for each row d the C
values one per line (%g, 6 significant digits) and the separator line
"* nb diffs:d".

Run from this directory:  python3 make_fixtures.py
"""


def occupancy(n, cols):
    p = [1.0] + [0.0] * n
    columns = []
    for _ in range(cols):
        columns.append(p[:])
        q = [0.0] * (n + 1)
        for d in range(n + 1):
            q[d] = p[d] * d / n
            if d > 0:
                q[d] += p[d - 1] * (n - d + 1) / n
        p = q
    return columns


def write_table(name, n):
    cols = min(max(n + 60, 300), 1000)
    columns = occupancy(n, cols)
    with open(name, "w") as f:
        f.write("%d\n%d\n" % (n, cols))
        for d in range(n + 1):
            for h in range(cols):
                f.write("%g\n" % columns[h][d])
            f.write("* nb diffs:%d\n" % d)


if __name__ == "__main__":
    for n in (5, 8, 10, 20):
        write_table("H%d.txt" % n, n)
    # Whole-sequence table for the n-rate model, under its own name.
    write_table("Hom_H30.txt", 30)
