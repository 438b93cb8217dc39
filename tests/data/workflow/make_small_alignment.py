#!/usr/bin/python3
"""Writes small_expansion.fasta, the second, hand-made sample of the workflow test.

24 sequences of 150 sites that look like a sample from a population that grew
suddenly: a star-shaped genealogy (each sequence descends from one of four
founders, which descend from one root), so the mismatch distribution is a
single wave around 6 differences (mean 6.09, variance 7.82). Mutations fall on sites in proportion to
per-site rates (a fast class of 30 sites at rate 4, the rest at rate 0.5);
a mutation is a transition with probability 0.9.

Only random.Random(seed).random() is used, whose stream Python keeps stable,
so the same file comes out on every Python 3. Run from this folder:
    /usr/bin/python3 make_small_alignment.py > small_expansion.fasta
"""
import math
import random

SITES = 150
FOUNDERS = 4
PER_FOUNDER = 6
FOUNDER_MUTATIONS = 3.0   # mean mutations from the root to a founder
LEAF_MUTATIONS = 1.0      # mean mutations from a founder to a sequence
TRANSITION = {"A": "G", "G": "A", "C": "T", "T": "C"}

rng = random.Random(20261215)
rates = [4.0 if s < 30 else 0.5 for s in range(SITES)]
rng_order = sorted(range(SITES), key=lambda s: rng.random())
rates = [rates[rng_order[s]] for s in range(SITES)]
total = sum(rates)


def poisson(mean):
    # Knuth's multiplication method; the means here are small.
    limit, k, p = math.exp(-mean), 0, rng.random()
    while p > limit:
        k += 1
        p *= rng.random()
    return k


def mutate(seq, count):
    seq = list(seq)
    for _ in range(count):
        u, s, acc = rng.random() * total, 0, rates[0]
        while acc < u and s < SITES - 1:
            s += 1
            acc += rates[s]
        if rng.random() < 0.9:
            seq[s] = TRANSITION[seq[s]]
        else:
            others = [b for b in "ACGT" if b not in (seq[s], TRANSITION[seq[s]])]
            seq[s] = others[0] if rng.random() < 0.5 else others[1]
    return "".join(seq)


root = "".join("ACGT"[min(3, int(rng.random() * 4))] for _ in range(SITES))
for f in range(FOUNDERS):
    founder = mutate(root, poisson(FOUNDER_MUTATIONS))
    for i in range(PER_FOUNDER):
        print(f">sim_f{f + 1}_{i + 1}")
        print(mutate(founder, poisson(LEAF_MUTATIONS)))
