#!/usr/bin/env python3
"""Independent check of seeded bootstrap runs of the end-to-end tests.

Each case is a run `taufit --seed S --dump-replicates attempts.txt <input> B M
0.95`, kept as three files: expected_<case>_res.xl (the result file),
expected_<case>_attempts.txt (one line per bootstrap attempt: its status, the
refitted tau, theta0, theta1, the SSD, the search steps, the polymorphic
sites and the simulated frequencies of 0, 1, 2, ... differences) and
expected_<case>_glob.xl (glob_res.xl after the run).  The end-to-end test
checks that the program writes exactly these files; this script re-derives,
without the program's code, what the files must hold given the attempts:
  - sections A-D and J: the single-precision replays of this directory
    (models 2, 3, 5), or the checked result file of the run without a
    bootstrap (model 4);
  - E: observed frequencies from the counts, the average simulated
    frequencies, the model frequencies from the fitted values;
  - F: every interval at the three levels, read from the sorted values of the
    accepted replicates at positions trunc(B alpha / 2) and
    trunc(B (1 - alpha / 2)) (kept below B; the positions for B = 20 and 30
    are also written out below);
  - G: the relative frequencies of the polymorphic-site counts;
  - H: P = share of accepted replicates whose SSD is strictly above the SSD
    of the fit to the data;
  - the summary line: 95% bounds to three digits, P to four, "+" below 0.05;
  - the run report: seed, convergence and steps of both searches, the
    attempts by status, replicates at the search's reach (at or above start
    + 0.8 x first step x 900) and the bounds they set, the raggedness index
    of the data and its P-value (share of replicates with r at least the
    data's, Harpending 1994).
Run from this directory:  python3 check_bootstrap.py
"""
import math
import os
import struct
import subprocess
import sys

from check_results import HITS, class_split_matrix, expansion, read_input
import rh_float_search

CASES = [
    # case name, input, model, seed, replicates
    ("sample2_seed5", "sample2.txt", 2, 5, 20),
    ("sample3_seed5", "sample3.txt", 3, 5, 20),
    ("sample4_seed5", "sample4.txt", 4, 5, 20),
    ("sample5_seed5", "sample5.txt", 5, 5, 20),
    ("poisson30_seed1", "poisson30.txt", 5, 1, 30),
]

# Percentile positions written out for the replicate counts used here.
POSITIONS = {
    20: {0.01: (0, 19), 0.05: (0, 19), 0.1: (1, 18)},
    30: {0.01: (0, 29), 0.05: (0, 29), 0.1: (1, 28)},
}
ALPHAS = (0.01, 0.05, 0.1)
FIRST_STEP = {"tau": 1.0, "theta0": 1.0, "theta1": 5.0}
STEP_LIMIT = 900


def f32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


def g(v, digits=6):
    return "%.*g" % (digits, v)


def near(a, b, rel=1e-5, ab=1e-9):
    return abs(a - b) <= rel * abs(b) + ab


def positions(alpha, n):
    a = f32(alpha)
    low, up = int(a * 0.5 * n), int((1.0 - a * 0.5) * n)
    return low, min(up, n - 1)


def raggedness(freq):
    """freq[i] = frequency of i differences; r = sum_{i=1}^{d+1} (f_i - f_{i-1})^2."""
    d = max((i for i, v in enumerate(freq) if v != 0.0), default=-1)
    if d < 0:
        return 0.0
    ext = list(freq[:d + 1]) + [0.0]
    return sum((ext[i] - ext[i - 1]) ** 2 for i in range(1, d + 2))


def replay(name, model):
    """Sections A-D and J and the step counts of both searches."""
    out = []
    for script in ("main_float_search.py", "rh_float_search.py"):
        p = subprocess.run([sys.executable, script, name, str(model)], capture_output=True,
                           text=True, check=True)
        out.append((p.stdout, int(p.stderr.split()[0])))
    return out


def read_attempts(path):
    lines = open(path).read().rstrip("\n").split("\n")
    head = lines[0].split("\t")
    assert head[:8] == ["attempt", "status", "tau", "theta0", "theta1", "ssd", "steps",
                        "polymorphic sites"], head
    rows = []
    for n, line in enumerate(lines[1:], start=1):
        f = line.split("\t")
        assert int(f[0]) == n, line
        row = {"status": f[1]}
        if f[1] != "simulation failed":
            assert len(f) == len(head), (len(f), len(head))
            for key, v in zip(("tau", "theta0", "theta1", "ssd"), f[2:6]):
                row[key] = f32(float(v))
            row["steps"] = int(f[6])
            row["sites"] = f32(float(f[7]))
            row["freq"] = [f32(float(v)) for v in f[8:]]
        rows.append(row)
    return rows


def check(case, name, model, seed, B):
    res = open("expected_%s_res.xl" % case).read()
    attempts = read_attempts("expected_%s_attempts.txt" % case)
    glob = open("expected_%s_glob.xl" % case).read().split("\n")
    _, counts, k, _ = read_input(name, model)
    T = sum(counts)
    K = min(k + 10, 99)
    y = [0.0] * 110
    for i, c in enumerate(counts):
        y[i + 1] = f32(f32(c) / T)

    # --- the file's parts
    head, rest = res.split("\n\n Comparing observed and average of simulated distributions\n")
    boot, rest = rest.split("After estimation: With Rogers an Harpendings model\n")
    section_j, report = rest.split("\nRun report\n")
    section_j = "After estimation: With Rogers an Harpendings model\n" + section_j
    if model in (2, 3, 5):
        (main_text, main_steps), (rh_text, rh_steps) = replay(name, model)
    else:
        plain = open("expected_sample%d_res.xl" % model).read()
        cut = plain.index("After estimation: With Rogers an Harpendings model\n")
        main_text, rh_text, main_steps, rh_steps = plain[:cut], plain[cut:], None, None
    assert head == main_text, case
    assert section_j == rh_text, case

    fitted = dict(l.strip().split("=\t") for l in head.split("Estimated parameters:\n")[1]
                  .strip("\n").split("\n"))
    tau, t0, t1 = (f32(float(fitted[n])) for n in ("Tau", "Theta_0", "Theta"))
    fit_ssd = float(head.split("After estimation:\n")[1].split("\t SSd:\t")[1].split("\n")[0])

    acc = [a for a in attempts if a["status"] == "accepted"]
    assert len(acc) == B, (case, len(acc))
    if B in POSITIONS:
        for a in ALPHAS:
            assert positions(a, B) == POSITIONS[B][a], (B, a)

    # --- E: comparison of observed and simulated distributions
    lines = boot.split("\n")
    assert lines[0] == "" and lines[1] == "#Diff \t Observed \t Simulated\t Model Freq.", lines[:2]
    h = open(name).read().split("\n")
    if model == 2:
        m1, L, r = int(h[1]), int(h[0]), float(h[2])
        sizes, w = [m1, L - m1], [m1 * r, L - m1]
    elif model == 3:
        m1, m2, r = int(h[1]), int(h[2]), float(h[3])
        sizes, w = [m1, m2], [m1 * r, m2]
    elif model == 4:
        m1, m2, m3, r1, r2 = int(h[1]), int(h[2]), int(h[3]), float(h[4]), float(h[5])
        sizes, w = [m1, m2, m3], [m1 * r1, m2, m3 / r2]
    else:
        sizes, w = [int(h[0])], [1.0]
    matrix = class_split_matrix(sizes, [v / sum(w) for v in w], HITS[model])

    def model_freq(kd):
        total, j = 0.0, kd
        while j < len(matrix):
            p = expansion(tau, t0, t1, j)
            total += matrix[j][kd] * p
            if p <= 1e-5:
                break
            j += 1
        return total

    for i in range(1, K + 1):
        f = lines[1 + i].split("\t")
        assert f[0] == g(i - 1.0) and f[1] == g(y[i]), (case, lines[1 + i])
        sim = sum(a["freq"][i - 1] for a in acc) / B
        assert near(float(f[2]), sim), (case, i, f[2], sim)
        assert near(float(f[3]), model_freq(i - 1), 2e-5, 1e-8), (case, i, f[3], model_freq(i - 1))

    # --- F: intervals
    def lst(key):
        return sorted(a[key] for a in acc)

    ratio = sorted(f32(a["theta1"] / a["theta0"]) for a in acc if a["theta0"] > 0)
    means = sorted(sum(j * v for j, v in enumerate(a["freq"])) for a in acc)
    sites = lst("sites")
    observed_mean = sum((i - 1) * y[i] for i in range(1, 100))
    rows = [("Tau", tau, lst("tau"), True), ("theta", t1, lst("theta1"), True),
            ("theta0", t0, lst("theta0"), True),
            ("theta/theta0", f32(t1 / t0) if t0 > 0 else 3.4028234663852886e38, ratio, True),
            ("Mean No. of pairwise diff.", observed_mean, means, False),
            ("No. pol. sites", sum(sites) / B, sites, False)]
    for i in range(1, k + 1):
        rows.append(("y[%d]" % i, y[i], sorted(a["freq"][i - 1] for a in acc), True))
    bounds95 = {}
    for alpha in ALPHAS:
        title = "Confidence intervals (Percentile method):\t alpha=\t%s" % g(f32(alpha))
        at = lines.index(title)
        assert lines[at + 2] == "Variable: \t Est. val \t Low. bound \t Up. bound"
        for n, (label, est, values, exact) in enumerate(rows):
            lo, up = positions(alpha, len(values))
            f = lines[at + 3 + n].split("\t")
            assert f[0] == label, (case, f, label)
            # Estimates come from the printed fit (six digits): compared as
            # numbers; bounds picked from the replicates must be the values.
            assert near(float(f[1]), est), (case, alpha, label, f[1], est)
            if exact:
                assert f[2:] == [g(values[lo]), g(values[up])], (case, alpha, f)
            else:
                for got, want in zip(f[2:], (values[lo], values[up])):
                    assert near(float(got), want), (case, alpha, label, got, want)
            if alpha == 0.05:
                bounds95[label] = (values[lo], values[up])

    # --- G: polymorphic sites, one class per integer from the smallest count
    at = lines.index("Distribution of polymorphic sites")
    lo_s, hi_s = int(sites[0]), int(sites[-1])
    for n, s in enumerate(range(lo_s, hi_s + 1)):
        share = f32(f32(sum(1 for v in sites if v == s)) / B)
        assert lines[at + 2 + n] == "%s\t%s" % (g(s), g(share)), (case, lines[at + 2 + n])
    assert lines[at + 3 + hi_s - lo_s] == ""

    # --- H: fit test, strictly worse fits
    for a in acc:
        assert not near(a["ssd"], fit_ssd, 1e-5, 0), (case, "SSD too close to call")
    p = f32(f32(sum(1 for a in acc if a["ssd"] > fit_ssd)) / B)
    at = lines.index("Test that data follows the model:")
    assert lines[at + 1] == "P=" + g(p), (case, lines[at + 1], p)

    # --- summary line
    rh = section_j.split("\n")
    rt, r0, r1 = (float(rh[i].split("\t")[2]) for i in range(1, 4))
    want = "\t".join([name, g(tau, 3), "[%s , %s]" % tuple(g(v, 3) for v in bounds95["Tau"]),
                      g(t1, 3), "[%s , %s]" % tuple(g(v, 3) for v in bounds95["theta"]),
                      g(t0, 3), "[%s , %s]" % tuple(g(v, 3) for v in bounds95["theta0"]),
                      g(p, 4), "+" if p < f32(0.05) else "-", g(rt, 4), g(r1, 4), g(r0, 4)])
    assert glob[1] == want, (case, glob[1], want)
    assert len(glob[1].split("\t")) == 12 and glob[2:] == [""], case

    # --- run report
    items = {}
    for line in report.rstrip("\n").split("\n"):
        key, value = line.split(":\t", 1)
        items[key] = value
    assert items["seed"] == "%d\tgiven by --seed" % seed, items["seed"]
    # A search that stopped on its step sizes is "converged", or "not at a
    # minimum" when a lower SSD lies near its point (the probe's lines).
    main_ok = ("converged", "not at a minimum") if main_steps is None or main_steps < STEP_LIMIT \
        else ("not converged",)
    assert items["model fit"].split("\t")[0] in main_ok, (case, items["model fit"])
    if items["model fit"].startswith("not at a minimum"):
        assert float(items["model fit probe SSD"].split("\t")[0]) < \
            float(items["model fit SSD"]) * 0.999, case
    if main_steps is not None:
        assert items["model fit steps"] == str(main_steps), case
        assert items["Rogers-Harpending fit steps"] == str(rh_steps), case
        rh_status = items["Rogers-Harpending fit"].split("\t")[0]
        if rh_steps >= STEP_LIMIT:
            assert rh_status == "not converged", case
        else:
            assert rh_status in ("converged", "not at a minimum"), (case, rh_status)
        if rh_status == "not at a minimum":
            # The lower SSD nearby is really there: the SSD at the probe's
            # point, computed here, is below the fit's by more than 0.1%.
            r = rh_float_search.Rec()
            r.tau, r.t0, r.t1 = (f32(float(v)) for v in
                                 items["Rogers-Harpending fit probe point"].split("\t")[:3])
            lower = rh_float_search.ssd(r, y, k)
            fit_rh = float(items["Rogers-Harpending fit SSD"])
            assert lower < fit_rh * 0.999, (case, lower, fit_rh)
            assert near(lower, float(items["Rogers-Harpending fit probe SSD"].split("\t")[0]),
                        1e-3, 0), (case, lower)
    assert items["model fit step limit"] == "900"
    assert items["model fit SSD"] == g(fit_ssd), case
    counts_by = {s: sum(1 for a in attempts if a["status"] == s)
                 for s in ("accepted", "refit not converged", "simulation failed")}
    assert items["bootstrap replicates requested"] == str(B)
    assert items["bootstrap replicates accepted"] == str(counts_by["accepted"])
    assert items["bootstrap attempts"] == str(len(attempts))
    assert items["bootstrap refits dropped for non-convergence"] == str(
        counts_by["refit not converged"])
    assert items["bootstrap simulations failed"] == str(counts_by["simulation failed"])
    for par, start, label in (("tau", tau, "Tau"), ("theta0", t0, "theta0"),
                              ("theta1", t1, "theta")):
        # The start is known to six digits here: the limits are compared as
        # numbers, and no replicate may lie so close to one that it matters.
        reach = start + FIRST_STEP[par] * STEP_LIMIT
        at_from = start + 0.8 * FIRST_STEP[par] * STEP_LIMIT
        for a in acc:
            assert not near(a[par], at_from, 1e-5, 0), (case, par, "too close to call")
        n_at = sum(1 for a in acc if a[par] >= at_from)
        value = items["%s replicates at the search's reach" % par].split("\t")
        words = value[1].split()
        assert value[0] == str(n_at), (case, par, value)
        assert words[:5] == ["refitted", "values", "at", "or", "above"], value
        assert near(float(words[5].rstrip(";")), at_from), (case, par, value)
        assert words[6:11] == ["the", "search", "cannot", "go", "beyond"], value
        assert near(float(words[11]), reach), (case, par, value)
        values = sorted(a[par] for a in acc)
        for alpha in ALPHAS:
            lo, up = positions(alpha, B)
            for side, pos in (("lower", lo), ("upper", up)):
                key = "%s %s bound at alpha %s" % (par, side, g(f32(alpha)))
                if values[pos] >= at_from:
                    assert items.get(key) == "set by the search, not by the data", (case, key)
                else:
                    assert key not in items, (case, key)
    # The Rogers-Harpending SSD over the model fit's classes, computed here
    # at the fitted values of section J (six digits).
    assert items["model fit SSD classes"].split("\t")[0] == str(K - 1), case
    assert items["Rogers-Harpending fit SSD classes"].split("\t")[0] == str(k - 1), case
    r = rh_float_search.Rec()
    r.tau, r.t0, r.t1 = f32(rt), f32(r0), f32(r1)
    over = rh_float_search.ssd(r, y, K)
    said = float(items["Rogers-Harpending fit SSD over the model fit's classes"].split("\t")[0])
    assert near(over, said, 1e-3, 0), (case, over, said)
    r_obs = raggedness(y[1:K + 10])
    assert near(float(items["raggedness index"]), r_obs), (case, items["raggedness index"])
    reps = [raggedness(a["freq"]) for a in acc]
    for r in reps:
        assert not near(r, r_obs, 1e-9, 0), (case, "raggedness too close to call")
    n_ragged = sum(1 for r in reps if r >= r_obs)
    assert items["raggedness P-value"] == "%s\tshare of replicates with r at least %s" % (
        g(n_ragged / B), g(r_obs)), (case, items["raggedness P-value"])
    assert items["raggedness replicates"] == str(B)
    assert items["raggedness replicates at least as ragged"] == str(n_ragged)
    print("%s: ok (%d attempts, %d dropped, P=%s, raggedness P=%s, theta1 at reach %d)"
          % (case, len(attempts), counts_by["refit not converged"], g(p), g(n_ragged / B),
             sum(1 for a in acc if a["theta1"] >= f32(t1 + 0.8 * 5 * STEP_LIMIT))))


if __name__ == "__main__":
    os.chdir(os.path.dirname(os.path.abspath(__file__)))
    for c in CASES:
        check(*c)
    sys.exit(0)
