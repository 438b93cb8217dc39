#!/usr/bin/python3
"""A mitogenome-like alignment for timed runs, as test_mitogenome_to_fit makes
one: a sudden expansion long ago from a very small population, so every pair
coalesces at the expansion (a star genealogy). Each sequence carries
Poisson(HITS) mutations of its own on sites drawn with gamma-distributed rates
(shape 0.25); the new base is one of the three others. A pair is then about
2 x HITS hits apart.

    bench/mito_alignment.py SEQUENCES SITES HITS SEED > mito.fasta
"""
import bisect
import math
import random
import sys


def poisson(rng, mean):
    # Knuth's product of uniforms, in pieces so that exp(-mean) stays normal.
    count = 0
    while mean > 0:
        step = min(mean, 30.0)
        mean -= step
        limit, product = math.exp(-step), rng.random()
        while product > limit:
            count += 1
            product *= rng.random()
    return count


def main():
    sequences, sites, hits, seed = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    rng = random.Random(seed)
    cumulative, total = [], 0.0
    for _ in range(sites):
        total += rng.gammavariate(0.25, 4.0)
        cumulative.append(total)
    root = [rng.choice("ACGT") for _ in range(sites)]
    out = sys.stdout
    for s in range(sequences):
        seq = list(root)
        for _ in range(poisson(rng, hits)):
            i = min(bisect.bisect_left(cumulative, rng.random() * total), sites - 1)
            seq[i] = rng.choice([b for b in "ACGT" if b != seq[i]])
        out.write(f">mt{s}\n{''.join(seq)}\n")


if __name__ == "__main__":
    main()
