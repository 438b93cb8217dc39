#!/usr/bin/python3
"""A coalescent simulator written for abcfit's checks, independent of its
code: Kingman's coalescent dated by time rescaling (the standard tree's
dates x mapped through the inverse of L(s) = int_0^s du / theta(u), in
closed form for each history), finite sites with gamma rates, a
transition bias, numpy only.

Units as abcfit's: s = 2ut, theta = 2Nu (u for the whole stretch); each
lineage gains hits at rate 1/2, site i taking a hit with probability
r_i / sum(r), r_i ~ Gamma(alpha).  A hit is a transition (A<->G, C<->T)
with probability bias, else one of the two transversions.  Tip states are
the root's with every hit above the tip applied (the moves commute: each
is a fixed permutation of a Klein four-group on ACGT).
"""
import math

import numpy as np

BASES = np.array(list("ACGT"))
# Moves as permutations of A, C, G, T (indices 0..3): the transition and
# the two transversions, each the XOR with a fixed code.
TRANSITION, TRANSVERSION_1, TRANSVERSION_3 = 2, 1, 3


def inverse_intensity(model, p):
    """s(x) for the model's size history; p as abcfit orders them."""
    if model == "constant":
        theta = p[0]
        return lambda x: theta * x
    tau, theta0, theta1 = p
    if model == "demographic":
        edge = tau / theta1
        return lambda x: np.where(x < edge, theta1 * x, tau + theta0 * (x - edge))
    if model == "exponential":
        g = math.log(theta1 / theta0) / tau
        edge = (theta1 / theta0 - 1) / (g * theta1)
        def s(x):
            x = np.asarray(x, dtype=float)
            inside = np.log1p(np.minimum(x, edge) * g * theta1) / g
            return np.where(x < edge, inside, tau + theta0 * (x - edge))
        return s
    raise ValueError(model)


def genealogy(n, rng):
    """Kingman's tree in standard units: (parent of each node, date of each node)."""
    parent = np.full(2 * n - 1, -1)
    date = np.zeros(2 * n - 1)
    active = list(range(n))
    x = 0.0
    for node in range(n, 2 * n - 1):
        k = len(active)
        x += rng.exponential(2.0 / (k * (k - 1)))
        i, j = rng.choice(k, size=2, replace=False)
        a, b = active[i], active[j]
        parent[a] = parent[b] = node
        date[node] = x
        for idx in sorted((i, j), reverse=True):
            active.pop(idx)
        active.append(node)
    return parent, date


def sample(model, p, n, sites, alpha, bias, rng):
    """n sequences (strings) of `sites` bases."""
    parent, x = genealogy(n, rng)
    s = inverse_intensity(model, p)(x)
    nodes = 2 * n - 1
    branches = nodes - 1
    length = s[parent[:branches]] - s[:branches]
    # Tips under each branch (branch v leads from v to its parent).
    under = np.zeros((nodes, n), dtype=np.int64)
    under[np.arange(n), np.arange(n)] = 1
    for v in range(n, nodes):
        kids = np.nonzero(parent[:v] == v)[0]
        under[v] = under[kids].sum(axis=0)
    under = under[:branches]
    rates = rng.gamma(alpha, 1.0, size=sites) if alpha > 0 else np.ones(sites)
    rates /= rates.sum()
    total = length.sum()
    hits = rng.poisson(rates * total / 2)
    site_of = np.repeat(np.arange(sites), hits)
    branch_of = rng.choice(branches, size=site_of.size, p=length / total)
    transition = rng.random(site_of.size) < bias
    move = np.where(transition, TRANSITION, np.where(rng.random(site_of.size) < 0.5, TRANSVERSION_1, TRANSVERSION_3))
    state = np.repeat(rng.integers(0, 4, size=sites)[None, :], n, axis=0)
    for bit in (1, 2):
        carries = ((move & bit) > 0).astype(np.int64)
        # per tip and site: how many moves with this bit lie above the tip
        counts = np.zeros((n, sites), dtype=np.int64)
        np.add.at(counts.T, site_of, (under[branch_of] * carries[:, None]))
        state ^= np.where(counts % 2 == 1, bit, 0)
    return ["".join(BASES[row]) for row in state]


def draw_prior(model, priors, rng):
    """Log-uniform draws in the box, theta1 >= theta0 for the expansions."""
    while True:
        p = [math.exp(rng.uniform(math.log(lo), math.log(hi))) for lo, hi in priors[model]]
        if model == "constant" or p[2] >= p[1]:
            return p
