"""An independent simulator of mismatch distributions under a sudden expansion.

Written for the verification only, from the population-genetic model and not
from taufit's simulator, so that the estimator is not checked only against its
own assumptions.

Model (time s in mutational units, s = 2 u t for u the mutation rate of the
whole sequence per generation and t generations before the present):
- a sample of n sequences; while k lineages remain, each pair coalesces at
  rate 1/theta1 for s < tau and at rate 1/theta0 for s >= tau, so the waiting
  time is exponential with rate k(k-1)/2 / theta (Kingman's coalescent with a
  sudden size change; theta = 2 N u);
- along a branch of length b, the sequence receives Poisson(b/2) hits
  (each lineage mutates at rate u per generation, i.e. 1/2 per unit of s);
  so two sequences that coalesced at s differ by about s hits, and the mean
  pairwise difference is tau + theta0 when theta1 is large (Rogers and
  Harpending 1992);
- a hit falls on site j with probability w_j / sum(w): two rate classes (m1
  sites at rate r, the others at rate 1) or gamma(alpha) rates drawn afresh
  for each data set;
- a hit is a transition (A<->G, C<->T) with probability ts, otherwise one of
  the two transversions, equally likely; repeated hits at a site compound.
The mismatch distribution counts, for every pair of sampled sequences, the
number of sites at which they carry different nucleotides.
"""

import numpy as np

# Nucleotides 0=A 1=G 2=C 3=T: the transition partner and the two transversions.
_TRANSITION = np.array([1, 0, 3, 2])
_TRANSVERSIONS = np.array([[2, 3], [2, 3], [0, 1], [0, 1]])


def site_weights(model, sites, rng, m1=None, r=None, alpha=None):
    """Relative rates of the sites, adding up to 1."""
    if model == 2:
        w = np.ones(sites)
        w[:m1] = r
    elif model == 5:
        w = rng.gamma(alpha, 1.0, size=sites)
        if w.sum() <= 0.0:
            w = np.ones(sites)
    else:
        raise ValueError("model must be 2 or 5")
    return w / w.sum()


def genealogy(n, tau, theta0, theta1, rng):
    """Parent index and date (units of s) of every node; tips 0..n-1, root last."""
    if not (theta0 > 0.0 and theta1 > 0.0):
        raise ValueError("theta0 and theta1 must be > 0")
    parent = np.full(2 * n - 1, -1, dtype=np.int64)
    date = np.zeros(2 * n - 1)
    active = list(range(n))
    s = 0.0
    nxt = n
    for k in range(n, 1, -1):
        pairs = k * (k - 1) / 2.0
        if s < tau:
            w = rng.exponential(theta1 / pairs)
            if s + w < tau:
                s += w
            else:
                # Memoryless: the remaining wait starts afresh at the size change.
                s = tau + rng.exponential(theta0 / pairs)
        else:
            s += rng.exponential(theta0 / pairs)
        i, j = rng.choice(k, size=2, replace=False)
        a, b = active[i], active[j]
        parent[a] = parent[b] = nxt
        date[nxt] = s
        for idx in sorted((i, j), reverse=True):
            active.pop(idx)
        active.append(nxt)
        nxt += 1
    return parent, date


def sequences(parent, date, weights, ts, rng):
    """Sequences (nodes x sites, int8) after hits along every branch."""
    nodes = len(parent)
    sites = len(weights)
    cum = np.cumsum(weights)
    cum[-1] = 1.0
    seq = np.empty((nodes, sites), dtype=np.int8)
    root = nodes - 1
    seq[root] = rng.integers(0, 4, size=sites)
    # Internal nodes are numbered in date order, so descending index visits
    # every parent before its children.
    for node in range(nodes - 2, -1, -1):
        p = parent[node]
        s = seq[p].copy()
        hits = rng.poisson((date[p] - date[node]) / 2.0)
        if hits:
            where = np.searchsorted(cum, rng.random(hits), side="right")
            where = np.minimum(where, sites - 1)
            kind = rng.random(hits)
            side = rng.integers(0, 2, size=hits)
            for h in range(hits):
                j = where[h]
                old = s[j]
                s[j] = _TRANSITION[old] if kind[h] < ts else _TRANSVERSIONS[old, side[h]]
        seq[node] = s
    return seq[: (nodes + 1) // 2]


def mismatch_counts(tips):
    """Number of pairs of sequences that differ at 0, 1, 2, ... sites."""
    n = tips.shape[0]
    diff = (tips[:, None, :] != tips[None, :, :]).sum(axis=2)
    upper = diff[np.triu_indices(n, k=1)]
    return np.bincount(upper)


def polymorphic_sites(tips):
    return int((tips != tips[0]).any(axis=0).sum())


def simulate(model, n, sites, tau, theta0, theta1, rng, m1=None, r=None, alpha=None, ts=0.95):
    """Mismatch counts (array, class 0 first) and polymorphic sites of one sample."""
    weights = site_weights(model, sites, rng, m1=m1, r=r, alpha=alpha)
    parent, date = genealogy(n, tau, theta0, theta1, rng)
    tips = sequences(parent, date, weights, ts, rng)
    return mismatch_counts(tips), polymorphic_sites(tips)
