#!/usr/bin/python3
"""abcfit's goal, measured on samples that abcfit did not simulate: data
sets drawn from the priors by independent_coalescent.py (constant,
demographic, exponential; finite sites, gamma rates, transition bias)
are analysed by abcfit in one run (one group each, one table for all);
then, per model and parameter, the coverage of the 50/90/95% intervals
with Monte-Carlo SEs, the calibration of the model probabilities, and how
often a clear expansion (tau 5, theta0 1, theta1 100) and a constant size
are told apart.

    goal.py ABCFIT_BIN [--per-model K] [--simulations N] [--clear K] [--seed S]
            [--threads T] [--check] [--out DIR] [--alpha-data A]

--check fails (status 1) when the results leave wide bounds (a reduced run
for CI); --alpha-data simulates the data with another alpha than the one
abcfit assumes (to see the check fail on a wrong rate model).
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import independent_coalescent as ic  # noqa: E402

N, SITES, ALPHA, BIAS = 50, 357, 0.25, 0.95
PRIORS = {
    "constant": [(0.5, 50.0)],
    "demographic": [(0.2, 20.0), (0.02, 20.0), (2.0, 2000.0)],
    "exponential": [(0.2, 20.0), (0.02, 20.0), (2.0, 2000.0)],
}
NAMES = {"constant": ["theta0"], "demographic": ["tau", "theta0", "theta1"],
         "exponential": ["tau", "theta0", "theta1"]}


def interval(par, level):
    """A posterior interval as the user reads it: a side abcfit found at the
    prior's edge (null, not bounded by the data) reaches that edge."""
    lo, hi = par[f"interval{level}"]
    return (par["prior"][0] if lo is None else lo, par["prior"][1] if hi is None else hi)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("abcfit")
    ap.add_argument("--per-model", type=int, default=200)
    ap.add_argument("--simulations", type=int, default=100000)
    ap.add_argument("--clear", type=int, default=100)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--out")
    ap.add_argument("--alpha-data", type=float, default=ALPHA)
    ap.add_argument("--bias-data", type=float, default=BIAS)
    ap.add_argument("--tolerance", help="passed to abcfit")
    ap.add_argument("--statistics", help="passed to abcfit")
    a = ap.parse_args()
    rng = np.random.default_rng(a.seed)
    truth = []  # (group, model, params, kind)
    records = []
    t0 = time.time()
    for model in PRIORS:
        for i in range(a.per_model):
            p = ic.draw_prior(model, PRIORS, rng)
            truth.append((f"{model}_{i}", model, p, "prior"))
    clear_constant_theta = 6.0  # the clear expansion's mean differences, about tau + theta0
    for i in range(a.clear):
        truth.append((f"clear_expansion_{i}", "demographic", [5.0, 1.0, 100.0], "clear"))
        truth.append((f"clear_constant_{i}", "constant", [clear_constant_theta], "clear"))
    for group, model, p, _ in truth:
        for k, seq in enumerate(ic.sample(model, p, N, SITES, a.alpha_data, a.bias_data, rng)):
            records.append((f"{group}_s{k}", group, seq))
    simulated = time.time() - t0
    work = a.out or tempfile.mkdtemp(prefix="abcfit-goal-")
    os.makedirs(work, exist_ok=True)

    def analyse(tag, groups, models):
        """One abcfit run over the given groups (one table for all): the samples by group, and its time."""
        with open(os.path.join(work, f"{tag}.fasta"), "w") as f, open(os.path.join(work, f"{tag}.groups"), "w") as g:
            for name, group, seq in records:
                if group in groups:
                    f.write(f">{name}\n{seq}\n")
                    g.write(f"{name}\t{group}\n")
        args = [a.abcfit, "--models", ",".join(models), "--gamma", str(ALPHA), "--bias", str(BIAS),
                "--simulations", str(a.simulations), "--seed", str(a.seed), "--threads", str(a.threads),
                "--predictive", "0", "--draws", "0", "--groups", f"{tag}.groups", "--json", f"{tag}.json"]
        for model in models:
            for name, (lo, hi) in zip(NAMES[model], PRIORS[model]):
                args += ["--prior", f"{model}.{name}={lo:g}:{hi:g}"]
        if a.tolerance:
            args += ["--tolerance", a.tolerance]
        if a.statistics:
            args += ["--statistics", a.statistics]
        args.append(f"{tag}.fasta")
        start = time.time()
        run = subprocess.run(args, cwd=work, capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stdout[-3000:], run.stderr)
            sys.exit(1)
        doc = json.load(open(os.path.join(work, f"{tag}.json")))
        return {s["group"]: s for s in doc["samples"]}, time.time() - start

    by_group, analysed = analyse("prior", {t[0] for t in truth if t[3] == "prior"}, list(PRIORS))
    clear_pair, analysed_pair = ({}, 0.0)
    if a.clear:
        clear_pair, analysed_pair = analyse("clear", {t[0] for t in truth if t[3] == "clear"},
                                            ["constant", "demographic"])
        clear_all, _ = analyse("clear3", {t[0] for t in truth if t[3] == "clear"}, list(PRIORS))

    lines = []
    def out(text=""):
        lines.append(text)
        print(text)
    out(f"independent data sets: {len(truth)} ({a.per_model} per model from the priors, {a.clear} clear expansions "
        f"and {a.clear} constant sizes), n = {N}, {SITES} sites, alpha {a.alpha_data:g} (abcfit assumes {ALPHA:g}), "
        f"bias {BIAS:g}; abcfit {a.simulations} simulations per model, seed {a.seed}, {a.threads} threads")
    out(f"time: simulating the data {simulated:.1f} s; abcfit on the {3 * a.per_model} data sets from the priors "
        f"(table and analyses) {analysed:.1f} s; on the {2 * a.clear} clear ones (two models) {analysed_pair:.1f} s")
    out()
    edge_rows = []
    out("coverage of the intervals on data sets from the priors (Monte-Carlo SE)")
    out("| model | parameter | n | 50% | 90% | 95% | median 95% width / true |")
    out("|---|---|---|---|---|---|---|")
    failures = []
    coverage = {}
    for model in PRIORS:
        for j, name in enumerate(NAMES[model]):
            hit = {50: [], 90: [], 95: []}
            width = []
            # 95% sides: at the prior's edge, and the true value beyond a side given as a number.
            edge = {"sides": 0, "at_edge": 0, "numeric": 0, "beyond": 0}
            for group, m, p, kind in truth:
                if m != model or kind != "prior":
                    continue
                par = next(x for x in next(mm for mm in by_group[group]["models"] if mm["name"] == model)["parameters"]
                           if x["name"] == name)
                for side in (0, 1):
                    edge["sides"] += 1
                    b = par["interval95"][side]
                    if b is None:
                        edge["at_edge"] += 1
                    else:
                        edge["numeric"] += 1
                        edge["beyond"] += (p[j] < b) if side == 0 else (p[j] > b)
                for level in hit:
                    lo, hi = interval(par, level)
                    hit[level].append(lo <= p[j] <= hi)
                width.append((interval(par, 95)[1] - interval(par, 95)[0]) / p[j])
            cells = []
            for level in (50, 90, 95):
                c = float(np.mean(hit[level]))
                se = math.sqrt(c * (1 - c) / len(hit[level]))
                cells.append(f"{c:.3f} ({se:.3f})")
                coverage[(model, name, level)] = (c, len(hit[level]))
            out(f"| {model} | {name} | {len(hit[95])} | " + " | ".join(cells) + f" | {np.median(width):.2f} |")
            edge_rows.append((model, name, edge))
    out()
    out("95% sides at the edge of the prior (said, not given), and the true value beyond a side given as a"
        " number (nominal 2.5% a side)")
    out("| model | parameter | sides | at the prior's edge | beyond a given side (SE) |")
    out("|---|---|---|---|---|")
    for model, name, e in edge_rows:
        r = e["beyond"] / e["numeric"] if e["numeric"] else float("nan")
        se = math.sqrt(r * (1 - r) / e["numeric"]) if e["numeric"] else float("nan")
        out(f"| {model} | {name} | {e['sides']} | {e['at_edge'] / e['sides']:.3f} | {r:.3f} ({se:.3f}) |")
    out()
    # Calibration of the model probabilities (data sets from the priors).
    bins = [[0, 0.0, 0.0] for _ in range(10)]
    confusion = {m: {k: 0 for k in PRIORS} for m in PRIORS}
    for group, model, p, kind in truth:
        if kind != "prior":
            continue
        s = by_group[group]
        confusion[model][s["chosen"]] += 1
        for mm in s["models"]:
            b = min(9, int(mm["probability"] * 10))
            bins[b][0] += 1
            bins[b][1] += mm["probability"]
            bins[b][2] += mm["name"] == model
    out("calibration of the model probabilities: per bin of stated probability, mean stated, share true (SE), count")
    out("| bin | stated | true | count |")
    out("|---|---|---|---|")
    worst = 0.0
    for b, (count, stated, true) in enumerate(bins):
        if not count:
            continue
        st, tr = stated / count, true / count
        se = math.sqrt(max(tr * (1 - tr), 1e-4) / count)
        out(f"| {b / 10:.1f}-{(b + 1) / 10:.1f} | {st:.3f} | {tr:.3f} ({se:.3f}) | {count} |")
        if count >= 20:
            worst = max(worst, abs(tr - st) - 2 * se)
    out()
    out("model choice (rows: true model, columns: chosen), data sets from the priors")
    out("| true \\ chosen | " + " | ".join(PRIORS) + " |")
    out("|---|" + "---|" * len(PRIORS))
    for m in PRIORS:
        out(f"| {m} | " + " | ".join(str(confusion[m][k]) for k in PRIORS) + " |")
    out()
    told = {}
    for label, docs in (("constant,demographic", clear_pair), ("constant,demographic,exponential", clear_all if a.clear else {})):
        for group, model, p, kind in truth:
            if kind != "clear":
                continue
            s = docs[group]
            pc = next(mm["probability"] for mm in s["models"] if mm["name"] == "constant")
            key = (label, "expansion" if model == "demographic" else "constant")
            told[key] = told.get(key, 0) + ((pc < 0.5) if model == "demographic" else (pc > 0.5))
    for (label, k), count in told.items():
        share = count / a.clear
        se = math.sqrt(share * (1 - share) / a.clear)
        out(f"models {label}: clear {k} told apart (P(constant) {'<' if k == 'expansion' else '>'} 0.5) in "
            f"{share:.3f} (SE {se:.3f}) of {a.clear}")
    taus = []
    for group, model, p, kind in truth:
        if kind == "clear" and model == "demographic":
            par = next(x for x in next(mm for mm in clear_pair[group]["models"] if mm["name"] == "demographic")
                       ["parameters"] if x["name"] == "tau")
            lo, hi = interval(par, 95)
            taus.append((hi - lo, lo <= 5 <= hi))
    if taus:
        out(f"clear expansion, demographic tau: median 95% width {np.median([w for w, _ in taus]):.2f}, "
            f"covers tau = 5 in {np.mean([c for _, c in taus]):.3f}")
    pooled95 = [coverage[k] for k in coverage if k[2] == 95]
    c95 = sum(c * n for c, n in pooled95) / sum(n for _, n in pooled95)
    accuracy = sum(confusion[m][m] for m in PRIORS) / (len(PRIORS) * a.per_model)
    tau_width = np.median([
        (lambda par: (interval(par, 95)[1] - interval(par, 95)[0]) / p[0])(
            next(x for x in next(mm for mm in by_group[g]["models"] if mm["name"] == "demographic")["parameters"]
                 if x["name"] == "tau"))
        for g, m, p, kind in truth if kind == "prior" and m == "demographic"])
    pair_told = sum(v for (label, _), v in told.items() if label == "constant,demographic") / (2 * a.clear) if a.clear else float("nan")
    out(f"summary: tolerance {a.tolerance or 'default'}, statistics {a.statistics or 'default'}: pooled 95% coverage "
        f"{c95:.3f}, demographic tau median 95% width/true {tau_width:.2f}, model choice right {accuracy:.3f}, "
        f"clear pairs told apart {pair_told:.3f}, worst calibration excess {worst:.3f}")
    if a.out:
        with open(os.path.join(work, "goal.md"), "w") as f:
            f.write("\n".join(lines) + "\n")
    if a.check:
        # Wide, failable bounds for a reduced run.
        pooled = [coverage[k] for k in coverage if k[2] == 95]
        c95 = sum(c * n for c, n in pooled) / sum(n for _, n in pooled)
        if not 0.86 <= c95 <= 0.995:
            failures.append(f"pooled 95% coverage {c95:.3f} outside 0.86 ... 0.995")
        for (model, name, level), (c, n) in coverage.items():
            if level == 95 and c < 0.75:
                failures.append(f"{model} {name}: 95% coverage {c:.3f} below 0.75")
            if level == 50 and not 0.25 <= c <= 0.75:
                failures.append(f"{model} {name}: 50% coverage {c:.3f} outside 0.25 ... 0.75")
        if worst > 0.15:
            failures.append(f"a calibration bin is off by {worst:.3f} beyond two SEs")
        pair = [v for (label, _), v in told.items() if label == "constant,demographic"]
        if a.clear and min(pair) / a.clear < 0.8:
            failures.append(f"clear expansion against constant told apart in {min(pair) / a.clear:.2f} < 0.8")
        for f in failures:
            print("FAIL:", f)
        return 1 if failures else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
