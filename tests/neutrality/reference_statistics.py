#!/usr/bin/python3
"""Independent reference for mismatch's diversity and neutrality statistics.

  reference_statistics.py MISMATCH_BIN        simulates an alignment, runs
                                              mismatch --json on it and checks
                                              every statistic
  reference_statistics.py --hand              prints the values of the small
                                              alignments of test_statistics.cpp

Everything is worked out from the sequences with the definitions and the
formulas of the papers, without the program's code: pairwise differences pair
by pair, Stirling numbers as Python integers (exact), the variance of Fu and
Li's F* numerator summed over the site frequency spectrum with the
covariances of Fu (1995).  Exit status 0 when every value agrees.
"""
import json
import math
import os
import random
import subprocess
import sys
import tempfile
from fractions import Fraction

DATA = set("ACGT")


def harmonic(n, power=1):
    return sum(1 / i ** power for i in range(1, n))


def stirling_row(n):
    """|s(n, k)| for k = 0 ... n, whole numbers."""
    row = [1]
    for m in range(1, n + 1):
        new = [0] * (m + 1)
        for j in range(1, m + 1):
            new[j] = (m - 1) * (row[j] if j < len(row) else 0) + row[j - 1]
        row = new
    return row


def fu_fs(n, theta, k_obs):
    th = Fraction(theta).limit_denominator(10 ** 15) if not isinstance(theta, Fraction) else theta
    row = stirling_row(n)
    terms = [row[j] * th ** j for j in range(n + 1)]
    total = sum(terms)
    upper = sum(terms[k_obs:])
    if upper == total:
        return math.inf
    return math.log(upper / (total - upper))


def sfs_alpha_beta(n, weight):
    """Var(sum_i w_i xi_i) = alpha theta + beta theta^2 under the neutral model,
    with the covariances of the frequency spectrum of Fu (1995)."""
    def a(m):
        return harmonic(m)

    def b_(i):
        return 2 * n / ((n - i + 1) * (n - i)) * (a(n + 1) - a(i)) - 2 / (n - i)

    def sigma(i, j):
        if i < j:
            i, j = j, i
        if i == j:
            if 2 * i < n:
                return b_(i + 1)
            if 2 * i == n:
                return 2 * (a(n) - a(i)) / (n - i) - 1 / i ** 2
            return b_(i) - 1 / i ** 2
        if i + j < n:
            return (b_(i + 1) - b_(i)) / 2
        if i + j == n:
            return (a(n) - a(i)) / (n - i) + (a(n) - a(j)) / (n - j) - (b_(i) + b_(j + 1)) / 2 - 1 / (i * j)
        return (b_(j) - b_(j + 1)) / 2 - 1 / (i * j)

    alpha = sum(weight(i) ** 2 / i for i in range(1, n))
    beta = sum(weight(i) * weight(j) * sigma(i, j) for i in range(1, n) for j in range(1, n))
    return alpha, beta


def tests_of(seqs):
    """The five tests on sequences with complete data and two states a site."""
    n = len(seqs)
    L = len(seqs[0])
    pairs = n * (n - 1) // 2
    k = sum(sum(x != y for x, y in zip(seqs[i], seqs[j])) for i in range(n) for j in range(i + 1, n)) / pairs
    S = eta = 0
    U = [0] * n
    for c in range(L):
        col = [s[c] for s in seqs]
        states = set(col)
        if len(states) != 2:
            continue
        S += 1
        for b in sorted(states):
            if col.count(b) == 1:
                eta += 1
                U[col.index(b)] += 1
                break
    K = len(set(seqs))
    a1, a2 = harmonic(n), harmonic(n, 2)
    # Tajima (1989)
    b1 = (n + 1) / (3 * (n - 1))
    b2 = 2 * (n * n + n + 3) / (9 * n * (n - 1))
    c1 = b1 - 1 / a1
    c2 = b2 - (n + 2) / (a1 * n) + a2 / a1 ** 2
    e1, e2 = c1 / a1, c2 / (a1 ** 2 + a2)
    D = (k - S / a1) / math.sqrt(e1 * S + e2 * S * (S - 1))
    # Fu and Li (1993), D* with Simonsen et al. (1995)
    an1 = a1 + 1 / n
    cn = 2 * (n * a1 - 2 * (n - 1)) / ((n - 1) * (n - 2))
    dn = cn + (n - 2) / (n - 1) ** 2 + 2 / (n - 1) * (1.5 - (2 * an1 - 3) / (n - 2) - 1 / n)
    vd = ((n / (n - 1)) ** 2 * a2 + a1 ** 2 * dn - 2 * n * a1 * (a1 + 1) / (n - 1) ** 2) / (a1 ** 2 + a2)
    ud = n / (n - 1) * (a1 - n / (n - 1)) - vd
    Dstar = (n / (n - 1) * S - a1 * eta) / math.sqrt(ud * S + vd * S * S)
    # F*: numerator pi - (n-1)/n eta_s, its variance from the spectrum
    alpha, beta = sfs_alpha_beta(n, lambda i: 2 * i * (n - i) / (n * (n - 1)) - (n - 1) / n * (i in (1, n - 1)))
    vf = beta / (a1 ** 2 + a2)
    uf = alpha / a1 - vf
    Fstar = (k - (n - 1) / n * eta) / math.sqrt(uf * S + vf * S * S)
    R2 = math.sqrt(sum((u - k / 2) ** 2 for u in U) / n) / S
    k_exact = Fraction(sum(sum(x != y for x, y in zip(seqs[i], seqs[j]))
                           for i in range(n) for j in range(i + 1, n)), pairs)
    Fs = fu_fs(n, k_exact, K)
    return dict(S=S, singletons=eta, haplotypes=K, k=k, tajima_d=D, fu_li_d_star=Dstar,
                fu_li_f_star=Fstar, r2=R2, fu_fs=Fs)


def hand():
    for seqs in (["AACG", "GACG", "ATCG", "ATCA", "AATG"],
                 ["ACGTACGTAC", "ACGTACGTAC", "ACGAACGTAC", "TCGAACGTAC", "ACGTACCTAC",
                  "ACGTACCTAC", "ACGTACCTAG", "ACGTACGTAC"]):
        print({key: repr(v) for key, v in tests_of(seqs).items()})


def simulated_alignment(rng, n, theta, length):
    """A coalescent sample (infinite sites) with some missing data, a gap and
    columns of three states added."""
    nodes = list(range(n))
    children = {}
    time = {i: 0.0 for i in range(n)}
    t = 0.0
    nxt = n
    while len(nodes) > 1:
        k = len(nodes)
        t += rng.expovariate(k * (k - 1) / 2)
        a, b = rng.sample(nodes, 2)
        nodes.remove(a)
        nodes.remove(b)
        children[nxt] = (a, b)
        time[nxt] = t
        nodes.append(nxt)
        nxt += 1
    root = nodes[0]
    parent = {c: p for p, cs in children.items() for c in cs}

    def leaves(v):
        return [v] if v < n else leaves(children[v][0]) + leaves(children[v][1])

    branches = [v for v in time if v != root]
    lengths = [time[parent[v]] - time[v] for v in branches]
    total = sum(lengths)
    mutations = 0
    x = rng.expovariate(1.0)
    while x < theta / 2 * total:  # Poisson(theta/2 * total length)
        mutations += 1
        x += rng.expovariate(1.0)
    seqs = [[rng.choice("ACGT")] * length for _ in range(1)][0]
    rows = [list(seqs) for _ in range(n)]
    positions = rng.sample(range(length), min(mutations, length))
    for pos in positions:
        v = rng.choices(branches, weights=lengths)[0]
        old = rows[0][pos]
        new = rng.choice([b for b in "ACGT" if b != old])
        for leaf in leaves(v):
            rows[leaf][pos] = new
    # Missing data in two columns, a gap in another, and a third state in one.
    rows[3][positions[0]] = "N"
    rows[5][positions[1]] = "?"
    rows[7][positions[2]] = "-"
    col = positions[3]
    used = {r[col] for r in rows}
    rows[9][col] = [b for b in "ACGT" if b not in used][0]
    return ["".join(r) for r in rows]


def match_haplotypes(keys):
    """Haplotype counts when a missing site ('N') matches any base.

    Complete sequences form haplotypes by identity, in order; then the others,
    fewest missing sites first (ties: order), each joins the compatible
    haplotype (equal wherever both have a base) with the most members so far
    (ties: the one founded first) or founds one; a haplotype's missing sites
    take the first base a member brings.
    """
    profiles, sizes = [], []
    for key in keys:
        if "N" in key:
            continue
        if key in profiles:
            sizes[profiles.index(key)] += 1
        else:
            profiles.append(key)
            sizes.append(1)
    rest = sorted((key.count("N"), i) for i, key in enumerate(keys) if "N" in key)
    for _, i in rest:
        key = keys[i]
        best = None
        for h, prof in enumerate(profiles):
            if all(a == b or a == "N" or b == "N" for a, b in zip(key, prof)):
                if best is None or sizes[h] > sizes[best]:
                    best = h
        if best is None:
            profiles.append(key)
            sizes.append(1)
        else:
            prof = profiles[best]
            profiles[best] = "".join(b if b != "N" else a for a, b in zip(key, prof))
            sizes[best] += 1
    return sizes


def check_alignment(binary):
    rng = random.Random(20261215)
    n = 24
    seqs = simulated_alignment(rng, n, 6.0, 400)
    failures = []

    def near(name, got, want, tol=1e-9):
        if got is None or want is None or not math.isfinite(want):
            ok = got is None and (want is None or not math.isfinite(want))
        else:
            ok = abs(got - want) <= tol * max(1.0, abs(want))
        print(f"{name:32s} mismatch {got!r:24s} reference {want!r}")
        if not ok:
            failures.append(name)

    with tempfile.TemporaryDirectory() as tmp:
        fasta = os.path.join(tmp, "sim.fasta")
        with open(fasta, "w") as f:
            for i, s in enumerate(seqs):
                f.write(f">s{i}\n{s}\n")
        out = os.path.join(tmp, "sim.json")
        run = subprocess.run([binary, "--seed", "5", "--simulations", "200", "--json", out, "-o", tmp, fasta],
                             capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stdout, run.stderr)
            return 1
        doc = json.load(open(out))
        out_d = os.path.join(tmp, "distinct.json")
        run = subprocess.run([binary, "--seed", "5", "--simulations", "200", "--haplotypes-missing",
                              "distinct", "--prefix", "d", "--json", out_d, "-o", tmp, fasta],
                             capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stdout, run.stderr)
            return 1
        doc_d = json.load(open(out_d))
    sample = doc["samples"][0]
    st = sample["statistics"]
    ne = sample["neutrality"]

    # Diversity: pairwise deletion, a gap or N missing data.
    L = len(seqs[0])
    used = [c for c in range(L) if sum(s[c] in DATA for s in seqs) >= 2]
    pairs = [(i, j) for i in range(n) for j in range(i + 1, n)]
    diffs = []
    per_site = []
    for i, j in pairs:
        shared = [c for c in used if seqs[i][c] in DATA and seqs[j][c] in DATA]
        d = sum(seqs[i][c] != seqs[j][c] for c in shared)
        diffs.append(d)
        per_site.append(d / len(shared))
    k = sum(diffs) / len(pairs)
    pi = sum(per_site) / len(pairs)
    S = sum(len({s[c] for s in seqs if s[c] in DATA}) >= 2 for c in used)
    keys = ["".join(s[c] if s[c] in DATA else "N" for c in used) for s in seqs]
    distinct_counts = [keys.count(h) for h in set(keys)]
    counts = match_haplotypes(keys)
    p2 = sum((c / n) ** 2 for c in counts)
    p3 = sum((c / n) ** 3 for c in counts)
    H = n / (n - 1) * (1 - p2)
    VH = 2 / (n * (n - 1)) * (2 * (n - 2) * (p3 - p2 * p2) + p2 - p2 * p2)
    a1, a2 = harmonic(n), harmonic(n, 2)
    Vk = (n + 1) / (3 * (n - 1)) * k + 2 * (n * n + n + 3) / (9 * n * (n - 1)) * k * k
    Vpi = (n + 1) / (3 * (n - 1) * len(used)) * pi + 2 * (n * n + n + 3) / (9 * n * (n - 1)) * pi * pi
    th = S / a1
    near("segregating_sites", st["segregating_sites"], S, 0)
    near("haplotypes", st["haplotypes"], len(counts), 0)
    near("haplotypes, missing distinct", doc_d["samples"][0]["statistics"]["haplotypes"],
         len(distinct_counts), 0)
    dp2 = sum((c / n) ** 2 for c in distinct_counts)
    near("haplotype_diversity, distinct", doc_d["samples"][0]["statistics"]["haplotype_diversity"]["value"],
         n / (n - 1) * (1 - dp2))
    near("mean_differences", st["mean_differences"]["value"], k)
    near("mean_differences sd", st["mean_differences"]["sd"], math.sqrt(Vk))
    near("haplotype_diversity", st["haplotype_diversity"]["value"], H)
    near("haplotype_diversity sd", st["haplotype_diversity"]["sd"], math.sqrt(VH))
    near("nucleotide_diversity", st["nucleotide_diversity"]["value"], pi)
    near("nucleotide_diversity sd", st["nucleotide_diversity"]["sd"], math.sqrt(Vpi))
    near("theta_s", st["theta_s"]["value"], th)
    near("theta_s sd", st["theta_s"]["sd"], math.sqrt(th / a1 + a2 * th * th / a1 ** 2))
    near("theta_pi", st["theta_pi"]["value"], k)
    near("theta_pi sd", st["theta_pi"]["sd"], math.sqrt(Vk))

    # Tests: columns with data everywhere and at most two states.
    complete = [c for c in range(L) if all(s[c] in DATA for s in seqs)]
    test_cols = [c for c in complete if len({s[c] for s in seqs}) <= 2]
    near("sites used", ne["sites"]["used"], len(test_cols), 0)
    near("left out, missing", ne["sites"]["left_out_missing"], L - len(complete), 0)
    near("left out, states", ne["sites"]["left_out_three_or_more_states"], len(complete) - len(test_cols), 0)
    ref = tests_of(["".join(s[c] for c in test_cols) for s in seqs])
    near("test segregating", ne["sites"]["segregating"], ref["S"], 0)
    near("test singletons", ne["sites"]["singletons"], ref["singletons"], 0)
    near("test haplotypes", ne["sites"]["haplotypes"], ref["haplotypes"], 0)
    for key in ("tajima_d", "fu_fs", "fu_li_d_star", "fu_li_f_star", "r2"):
        near(key, ne[key]["value"], ref[key])
        p = ne[key]["p_value"]
        if p is None or not (0 <= p <= 1) or abs(p * 200 - round(p * 200)) > 1e-9:
            failures.append(key + " P-value")
    if ne["simulations"] != 200 or ne["seed"] != 5:
        failures.append("simulations or seed")
    if failures:
        print("differ:", ", ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "--hand":
        hand()
        sys.exit(0)
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(check_alignment(sys.argv[1]))
