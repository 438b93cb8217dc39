#!/usr/bin/python3
"""The four-rate model's bootstrap simulates the classes it fitted.

    check_four_rate_bootstrap.py TAUFIT DATA_DIR

Runs taufit with --report (and --seed, --json, --dump-replicates) on the
four-rate sample (m1 = 5 sites at r1 = 2, m2 = 10 at 1, m3 = 8 at 1/r2 =
1/3), then compares the mean simulated distribution of every attempt (each a
data set drawn under the fit, whatever its refit did) with the distribution
computed here, independently of the program, for the fitted tau, theta0 and
theta1:

- a pair's path length u in mutations: Exp(theta1) before tau, else tau +
  Exp(theta0) (the sudden expansion of Rogers and Harpending 1992);
- given u, site i is hit Poisson(u p_i) times, p_i = r_i / sum of the rates;
- a hit changes the state by a transition with probability ts (0.95), else
  by one of the two transversions (as the simulator's four-state chain); the
  pair differs at a site hit h times with probability 1 - P_same(h), from
  the eigenvalues of that chain, and hence at site i with probability
  q_i(u) = 1 - E[P_same(H_i)];
- the differences are a sum of independent Bernoulli(q_i(u)) (a
  Poisson-binomial, by recursion), averaged over u by quadrature.

Every class must agree within 4.5 Monte-Carlo standard errors.  The same
computation for the two classes of the old bootstrap (m1 sites at rate 1, m2
at 1, no m3) must not: the check can fail.
"""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError as e:
    print("skipped: {}".format(e), file=sys.stderr)
    sys.exit(77)

TAUFIT, DATA = sys.argv[1], sys.argv[2]
TS = 0.95
CLASSES = 11  # 0 .. 10 differences


def p_same_factors(ts):
    """P_same(h) = sum_k w_k lam_k^h for the simulator's chain."""
    m = np.zeros((4, 4))
    for s in range(4):
        m[s, s ^ 1] = ts
        others = (2, 3) if s < 2 else (0, 1)
        for o in others:
            m[s, o] = (1 - ts) / 2
    lam, vec = np.linalg.eig(m)
    inv = np.linalg.inv(vec)
    w = vec[0, :] * inv[:, 0]  # (M^h)[0,0] = sum_k vec[0,k] lam_k^h inv[k,0]
    return np.real(lam), np.real(w)


LAM, W = p_same_factors(TS)


def differ(mean_hits):
    """1 - E[P_same(H)], H ~ Poisson(mean_hits): E[lam^H] = exp(-m (1 - lam))."""
    return 1.0 - sum(w * math.exp(-mean_hits * (1 - lam)) for lam, w in zip(LAM, W))


def differences_given(u, shares):
    """Distribution of the pair's differences given u (Poisson-binomial)."""
    dist = np.zeros(len(shares) + 1)
    dist[0] = 1.0
    for p in shares:
        q = differ(u * p)
        dist[1:] = dist[1:] * (1 - q) + dist[:-1] * q
        dist[0] *= 1 - q
    return dist


def expected(tau, theta0, theta1, rates):
    shares = [r / sum(rates) for r in rates]
    total = np.zeros(len(rates) + 1)
    # Before tau: density exp(-u/theta1)/theta1 on (0, tau), midpoint rule.
    steps = 4000
    h = tau / steps
    for k in range(steps):
        u = (k + 0.5) * h
        total += differences_given(u, shares) * math.exp(-u / theta1) / theta1 * h
    # After tau (probability exp(-tau/theta1)): tau + Exp(theta0), by
    # Gauss-Laguerre nodes.
    x, wts = np.polynomial.laguerre.laggauss(60)
    after = np.zeros(len(rates) + 1)
    for xi, wi in zip(x, wts):
        after += wi * differences_given(tau + theta0 * xi, shares)
    total += math.exp(-tau / theta1) * after
    return total


def main():
    work = tempfile.mkdtemp(prefix="four_rate_")
    for f in ("sample4.txt", "H5.txt", "H10.txt", "H8.txt"):
        shutil.copy(os.path.join(DATA, "estimation", f), work)
    r = subprocess.run([TAUFIT, "--seed", "3", "--report", "--json", "run.json",
                        "--dump-replicates", "d.txt",
                        "sample4.txt", "1500", "4", str(TS)], cwd=work, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, timeout=600)
    if r.returncode != 0:
        print("taufit failed: " + r.stderr)
        return 1
    doc = json.load(open(os.path.join(work, "run.json")))
    result = open(os.path.join(work, "sample4_res.xl")).read()
    if "bootstrap rate classes:\tthe fitted three" not in result:
        print("FAILED: the run report does not say which classes the bootstrap simulated")
        return 1
    fit, model = doc["fit"], doc["model"]
    tau, theta0, theta1 = fit["tau"], fit["theta0"], fit["theta1"]
    m1, m2, m3 = model["m1"], model["m2"], model["m3"]
    r1, r2 = model["rate_ratio1"], model["rate_ratio2"]
    rows = [line.split("\t") for line in open(os.path.join(work, "d.txt")).read().splitlines()[1:]]
    sims = np.array([[float(v) for v in row[8:8 + CLASSES]] for row in rows
                     if row[1] != "simulation failed"])
    mean = sims.mean(axis=0)
    se = sims.std(axis=0, ddof=1) / math.sqrt(len(sims))
    fitted = expected(tau, theta0, theta1, [r1] * m1 + [1.0] * m2 + [1.0 / r2] * m3)[:CLASSES]
    two = expected(tau, theta0, theta1, [1.0] * m1 + [1.0] * m2)[:CLASSES]
    z = (mean - fitted) / np.maximum(se, 1e-12)
    z_two = (mean - two) / np.maximum(se, 1e-12)
    print("fit: tau {} theta0 {} theta1 {}; {} simulated data sets".format(tau, theta0, theta1,
                                                                          len(sims)))
    print("class  simulated   se        three classes  z      two classes  z")
    for k in range(CLASSES):
        print("{:5d}  {:.5f}  {:.5f}  {:.5f}  {:6.2f}  {:.5f}  {:6.2f}".format(
            k, mean[k], se[k], fitted[k], z[k], two[k], z_two[k]))
    failed = 0
    if np.max(np.abs(z)) > 4.5:
        print("FAILED: the mean simulated distribution is not the fitted model's")
        failed = 1
    if np.max(np.abs(z_two)) <= 4.5:
        print("FAILED: the two-class layout is not told apart: the check cannot fail")
        failed = 1
    if not failed:
        shutil.rmtree(work)
    else:
        print("kept " + work)
    return failed


if __name__ == "__main__":
    sys.exit(main())
