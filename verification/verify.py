#!/usr/bin/python3
"""Verification of taufit's estimator: do the bootstrap intervals cover the
true values, and does the fit test reject a true sudden expansion at its
nominal rate?

For every point of a grid of true (tau, theta0, theta1), sample size and
mutation model, it simulates R data sets (300 sites), fits each with taufit
and a parametric bootstrap, and reports bias and RMSE of the estimates, the
coverage of the 90%, 95% and 99% intervals and the rate of P < 0.05.

    verification/verify.py --preset quick|ci|full|smoke [--out DIR] [--jobs N]
                           [--replicates R] [--bootstraps B] [--check]

Data sets come from taufit's own simulator (the simulate_datasets program)
and, for a few points, from an independent coalescent (coalescent.py).
Everything is seeded; a run that is stopped can be started again with the
same command and skips the data sets already simulated and fitted.
Options that taufit gains later are used when its usage text names them:
--seed (reproducible bootstraps and the run report, which gives the
raggedness P-value), --refine (every data set fitted again with it) and
--threads (when the worker pool leaves cores free).
"""

import argparse
import concurrent.futures
import hashlib
import json
import math
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import coalescent  # noqa: E402

# Fixed settings of every data set.
SITES = 300
M1, RATE_RATIO = 60, 10.0  # model 2: 60 sites at rate 10, 240 at rate 1
ALPHA = 0.5  # model 5: gamma shape of the site rates
TRANSITION = 0.95  # transition share of hits, in the data and in mutab's tables
START_THETA1 = 50.0  # starting theta1 of every fit
MAX_SEED = 161803398  # largest seed value of the project's generator

PARAMS = ("tau", "theta0", "theta1")
LEVELS = (90, 95, 99)
# Interval blocks of the result file: alpha -> level.
ALPHA_LEVEL = {"0.1": 90, "0.05": 95, "0.01": 99}
# Row names of the interval blocks -> parameter.
ROW_PARAM = {"Tau": "tau", "theta": "theta1", "theta0": "theta0"}


def point(model, n, tau, theta0, theta1, sim="taufit"):
    return dict(model=model, n=n, tau=tau, theta0=theta0, theta1=theta1, sim=sim)


def grid(models, ns, taus, theta0s, theta1s):
    return [point(m, n, t, a, b) for m in models for n in ns for t in taus
            for a in theta0s for b in theta1s]


FULL_GRID = grid((2, 5), (30, 100), (2, 5, 10), (0.5, 2), (20, 200))
# Points also simulated with the independent coalescent.
INDEPENDENT = [point(2, 30, 5, 0.5, 20, "indep"), point(5, 30, 5, 0.5, 20, "indep"),
               point(2, 100, 5, 2, 200, "indep"), point(5, 100, 5, 2, 200, "indep")]

PRESETS = {
    # One command, the whole grid of the verification.
    "full": dict(points=FULL_GRID + INDEPENDENT, replicates=40, bootstraps=100),
    # A look at the corners of the grid in a few minutes.
    "quick": dict(points=grid((2, 5), (30,), (2, 10), (0.5,), (20, 200)) + INDEPENDENT[:2],
                  replicates=30, bootstraps=100),
    # The reduced grid of the test suite; bounds in CI_BOUNDS.
    "ci": dict(points=[point(2, 30, 5, 0.5, 200), point(5, 30, 5, 0.5, 200),
                       point(2, 30, 5, 0.5, 200, "indep"), point(5, 30, 5, 0.5, 200, "indep")],
               replicates=100, bootstraps=100,
               # taufit --calibrate at a point where the percentile method
               # fails (calibration.py; its bounds in calibration.check).
               calibrated=dict(point="ci", replicates=10, bootstraps=50, inner=10)),
    # Runs every path once (sanitizer builds); no statistics.
    "smoke": dict(points=[point(2, 30, 5, 0.5, 20), point(5, 30, 5, 0.5, 20, "indep")],
                  replicates=3, bootstraps=10,
                  calibrated=dict(point="ci", replicates=2, bootstraps=10, inner=10)),
}

# Bounds checked by --check (the CI test), chosen from the binomial
# variance of R = 100 data sets per point; README.md of this folder gives the
# reasoning and the false-alarm rates.
CI_BOUNDS = {
    "coverage95_min": 0.85,  # every parameter, every point: 95% intervals
    "coverage99_min": 0.90,  # every parameter, every point: 99% intervals
    "null_rejection_max": 0.15,  # every point: share of P < 0.05
    "pooled_tau_coverage90_max": 0.975,  # all points together: tau's 90% intervals
    "pooled_mean_p": (0.35, 0.65),  # all points together: mean P-value
}


def key_of(p):
    return "m%d_n%d_tau%g_th0%g_th1%g_%s" % (p["model"], p["n"], p["tau"], p["theta0"],
                                            p["theta1"], p["sim"])


def stable_int(*parts, modulo):
    h = hashlib.sha256(":".join(str(x) for x in parts).encode()).hexdigest()
    return int(h, 16) % modulo


# ---------------------------------------------------------------- programs

class Programs:
    def __init__(self, build):
        self.taufit = os.path.join(build, "taufit", "taufit")
        self.mutab = os.path.join(build, "mutab", "mutab")
        self.simulate = os.path.join(build, "verification", "simulate_datasets")
        for p in (self.taufit, self.mutab, self.simulate):
            if not os.access(p, os.X_OK):
                sys.exit("verify: %s not found; build the project first (cmake --build %s)"
                         % (p, build))
        self.options = self._taufit_options()

    def _taufit_options(self):
        """Leading options that taufit's usage text names."""
        with tempfile.TemporaryDirectory() as d:
            r = subprocess.run([self.taufit, "--help"], cwd=d, stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=60)
        text = r.stdout + r.stderr
        return {o for o in ("--seed", "--refine", "--threads", "--calibrate")
                if re.search(re.escape(o) + r"\b", text)}


def make_tables(progs, tables):
    """H tables of both models, made once by mutab's dialogue."""
    os.makedirs(tables, exist_ok=True)
    gam = os.path.join(tables, "Gam_H%d.txt" % SITES)
    if not os.path.exists(gam):
        with tempfile.TemporaryDirectory(dir=tables) as d:
            # Task 2 (gamma rates), n sites, alpha, transition bias, close.
            dialogue = "2\n%d\n%g\n%g\nq\n" % (SITES, ALPHA, TRANSITION)
            subprocess.run([progs.mutab], cwd=d, input=dialogue, text=True,
                           stdout=subprocess.DEVNULL, check=True)
            os.replace(os.path.join(d, os.path.basename(gam)), gam)
    m2 = SITES - M1
    need = [os.path.join(tables, "H%d.txt" % m) for m in (M1, m2)]
    if not all(os.path.exists(p) for p in need):
        with tempfile.TemporaryDirectory(dir=tables) as d:
            # Task 1 (homogeneous rates): H1 ... H<L>.
            dialogue = "1\n%d\n%g\nq\n" % (max(M1, m2), TRANSITION)
            subprocess.run([progs.mutab], cwd=d, input=dialogue, text=True,
                           stdout=subprocess.DEVNULL, check=True)
            for p in need:
                os.replace(os.path.join(d, os.path.basename(p)), p)
    for p in [gam] + need:
        if not os.path.exists(p) or os.path.getsize(p) == 0:
            sys.exit("verify: mutab did not write %s" % p)


# ---------------------------------------------------------------- data sets

def read_data(path):
    rows = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) == 4 and parts[3]:
                    rows[int(parts[0])] = dict(seg=int(parts[1]), lost=int(parts[2]),
                                               counts=[int(c) for c in parts[3].split()])
    return rows


def simulate_point(progs, p, replicates, base_seed, path, scratch):
    """Makes the data sets of one point that the data file does not hold yet."""
    have = read_data(path)
    missing = [i for i in range(replicates) if i not in have]
    if not missing:
        return have
    key = key_of(p)
    lines = []
    if p["sim"] == "taufit":
        # Data set i restarts the generator with seed value first + i.
        first = 1 + stable_int(base_seed, key, modulo=MAX_SEED - 100000)
        lo, hi = min(missing), max(missing)
        cmd = [progs.simulate, "--model", str(p["model"]), "--n", str(p["n"]),
               "--sites", str(SITES), "--tau", repr(p["tau"]), "--theta0", repr(p["theta0"]),
               "--theta1", repr(p["theta1"]), "--transition", repr(TRANSITION),
               "--seed", str(first + lo), "--count", str(hi - lo + 1)]
        cmd += (["--m1", str(M1), "--r", repr(RATE_RATIO)] if p["model"] == 2
                else ["--alpha", repr(ALPHA)])
        with tempfile.TemporaryDirectory(dir=scratch) as d:
            out = subprocess.run(cmd, cwd=d, capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            parts = line.split("\t")
            i = lo + int(parts[0])
            if i in missing:
                lines.append("\t".join([str(i)] + parts[1:]))
    else:
        for i in missing:
            rng = np.random.default_rng(
                np.random.SeedSequence([base_seed, stable_int(key, modulo=2**32), i]))
            counts, seg = coalescent.simulate(p["model"], p["n"], SITES, p["tau"], p["theta0"],
                                              p["theta1"], rng, m1=M1, r=RATE_RATIO,
                                              alpha=ALPHA, ts=TRANSITION)
            lines.append("%d\t%d\t0\t%s" % (i, seg, " ".join(str(int(c)) for c in counts)))
    with open(path, "a") as f:
        for line in lines:
            f.write(line + "\n")
    return read_data(path)


def start_values(counts):
    """Starting tau and theta0 by the method of moments of a sudden expansion
    from theta0 to a very large theta1 (Rogers 1995): mean m = tau + theta0,
    variance v = tau + theta0 + theta0^2, so theta0 = sqrt(v - m), tau = m - theta0."""
    c = np.asarray(counts, dtype=float)
    k = np.arange(len(c))
    m = (k * c).sum() / c.sum()
    v = ((k - m) ** 2 * c).sum() / c.sum()
    theta0 = math.sqrt(v - m) if v > m else 0.1
    theta0 = min(max(theta0, 0.1), max(m / 2.0, 0.1))
    tau = max(m - theta0, 0.5)
    return tau, theta0, START_THETA1


def input_text(p, counts):
    tau, theta0, theta1 = start_values(counts)
    start = "%.4g %.4g %.4g" % (tau, theta0, theta1)
    if p["model"] == 2:
        head = [str(SITES), str(M1), "%g" % RATE_RATIO, start]
    else:
        head = [str(SITES), "%g" % ALPHA, "Gam_H%d.txt" % SITES, start]
    return "\n".join(head + [str(c) for c in counts]) + "\n"


# ---------------------------------------------------------------- one fit

FIT_COLUMNS = (["index", "seed", "seeded", "options", "status", "main_converged", "tau", "theta0",
                "theta1"]
               + ["%s_%s%d" % (par, side, lev) for par in PARAMS for lev in LEVELS
                  for side in ("lo", "up")]
               + ["p", "p_ragged", "attempts", "dropped", "theta1_at_reach", "bounds_by_search",
                  "seconds"])


def parse_result_file(text):
    """Estimates, intervals and P-value from a <base>_res.xl file."""
    row = {}
    m = re.search(r"Estimated parameters:\n\tTau=\t(\S+)\n\tTheta_0=\t(\S+)\n\tTheta=\t(\S+)", text)
    if not m:
        raise ValueError("no estimates in the result file")
    row["tau"], row["theta0"], row["theta1"] = (float(v) for v in m.groups())
    for block in re.finditer(r"alpha=\t(\S+)\n\nVariable:[^\n]*\n((?:[^\n]+\n)+)", text):
        level = ALPHA_LEVEL.get(block.group(1))
        if level is None:
            continue
        for line in block.group(2).splitlines():
            f = line.split("\t")
            par = ROW_PARAM.get(f[0])
            if par and len(f) >= 4:
                row["%s_lo%d" % (par, level)] = float(f[2])
                row["%s_up%d" % (par, level)] = float(f[3])
    m = re.search(r"\nP=(\S+)", text)
    if m:
        row["p"] = float(m.group(1))
    row.update(parse_run_report(text))
    return row


def parse_run_report(text):
    """The run report at the end of the result file (taufit writes it with
    --seed): convergence of the main fit, bootstrap accounting, raggedness,
    interval bounds that the search and not the data set."""
    at = text.find("\nRun report\n")
    if at < 0:
        return {}
    report = text[at:]
    row = {}
    # "not at a minimum" is a search that ended before its step limit too.
    m = re.search(r"^model fit:\t(converged|not converged|not at a minimum)", report, re.M)
    if m:
        row["main_converged"] = 0 if m.group(1) == "not converged" else 1
    for key, name in (("attempts", "bootstrap attempts"),
                      ("dropped", "bootstrap refits dropped for non-convergence")):
        m = re.search(r"^%s:\t(\d+)" % re.escape(name), report, re.M)
        if m:
            row[key] = int(m.group(1))
    m = re.search(r"^raggedness P-value:\t([^\t\n]+)", report, re.M)
    if m and m.group(1) != "none":
        row["p_ragged"] = float(m.group(1))
    m = re.search(r"^theta1 replicates at the search's reach:\t(\d+)", report, re.M)
    if m:
        row["theta1_at_reach"] = int(m.group(1))
    # Bounds "set by the search, not by the data", e.g. theta1_up95.
    flagged = []
    for par, side, alpha, _ in re.findall(
            r"^(tau|theta0|theta1) (lower|upper) bound at alpha (\S+):\t"
            r"(set by the search|at the refine cap)", report, re.M):
        level = ALPHA_LEVEL.get(alpha)
        if level:
            name = "%s_%s%d" % (par, "lo" if side == "lower" else "up", level)
            if name not in flagged:
                flagged.append(name)
    row["bounds_by_search"] = ",".join(flagged) if flagged else "-"
    return row


def console_facts(text):
    facts = {}
    m = re.search(r"ok! \d+ steps done\.|no convergence after", text)
    if m:
        facts["main_converged"] = 1 if m.group(0).startswith("ok!") else 0
    facts["attempts"] = len(re.findall(r"Replicate No\. ", text))
    return facts


def fit_options(settings, variant):
    """The options besides --seed that decide a fit's numbers."""
    opts = []
    if "--threads" in settings["options"] and settings["threads"] > 1:
        opts += ["--threads", str(settings["threads"])]
    if variant == "refine":
        opts.append("--refine")
    return " ".join(opts) or "-"


def fit_one(job):
    """Runs taufit on one data set in a scratch directory; returns its row."""
    p, index, counts, variant, settings = job
    row = dict(index=index, seed=settings["seed"], seeded=int("--seed" in settings["options"]),
               options=fit_options(settings, variant), status="ok")
    d = tempfile.mkdtemp(dir=settings["scratch"])
    try:
        with open(os.path.join(d, "d.txt"), "w") as f:
            f.write(input_text(p, counts))
        for name in os.listdir(settings["tables"]):
            if name.endswith(".txt"):
                os.symlink(os.path.join(settings["tables"], name), os.path.join(d, name))
        cmd = [settings["taufit"]]
        if "--seed" in settings["options"]:
            cmd += ["--seed", str(settings["seed"])]
        cmd += [o for o in fit_options(settings, variant).split() if o != "-"]
        cmd += ["d.txt", str(settings["bootstraps"]), str(p["model"]), repr(TRANSITION)]
        t0 = time.time()
        r = subprocess.run(cmd, cwd=d, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, errors="replace", timeout=settings["timeout"])
        row["seconds"] = round(time.time() - t0, 3)
        row.update(console_facts(r.stdout))
        with open(os.path.join(d, "d_res.xl")) as f:
            row.update(parse_result_file(f.read()))
        if "tau_lo95" not in row or "p" not in row:
            row["status"] = "no-bootstrap"
    except subprocess.TimeoutExpired:
        row["status"] = "timeout"
    except (OSError, ValueError) as e:
        row["status"] = "error:" + re.sub(r"\s+", " ", str(e))[:80]
    finally:
        shutil.rmtree(d, ignore_errors=True)
    return row


def read_fits(path):
    """Rows of a fits file by data-set index (a later row replaces an earlier
    one).  A file written with other columns is rewritten with the current
    ones, missing values as NA."""
    rows = {}
    if not os.path.exists(path):
        return rows
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            vals = line.rstrip("\n").split("\t")
            if len(vals) != len(header):
                continue  # a line cut short by an interrupted run
            r = {c: "NA" for c in FIT_COLUMNS}
            r.update(zip(header, vals))
            rows[int(r["index"])] = r
    if header != list(FIT_COLUMNS):
        with open(path + ".tmp", "w") as f:
            f.write("\t".join(FIT_COLUMNS) + "\n")
            for i in sorted(rows):
                f.write("\t".join(str(rows[i].get(c, "NA")) for c in FIT_COLUMNS) + "\n")
        os.replace(path + ".tmp", path)
    return rows


def append_fit(path, row):
    new = not os.path.exists(path) or os.path.getsize(path) == 0
    with open(path, "a") as f:
        if new:
            f.write("\t".join(FIT_COLUMNS) + "\n")
        f.write("\t".join(str(row.get(c, "NA")) for c in FIT_COLUMNS) + "\n")


# ---------------------------------------------------------------- summary

def num(v):
    try:
        x = float(v)
    except (TypeError, ValueError):
        return float("nan")
    return x


def summarise(p, variant, fits):
    ok = [r for r in fits.values() if r["status"] == "ok"]
    s = dict(p, variant=variant, fits=len(ok), failed=len(fits) - len(ok))
    if not ok:
        return s
    for par in PARAMS:
        true = p[par]
        est = np.array([num(r[par]) for r in ok])
        s[par + "_bias"] = float(np.mean(est - true))
        s[par + "_rmse"] = float(math.sqrt(np.mean((est - true) ** 2)))
        s[par + "_median"] = float(np.median(est))
        for lev in LEVELS:
            lo = np.array([num(r["%s_lo%d" % (par, lev)]) for r in ok])
            up = np.array([num(r["%s_up%d" % (par, lev)]) for r in ok])
            # Bounds are written with six significant digits: a true value
            # equal to a bound at that precision counts as covered.
            s["%s_cov%d" % (par, lev)] = float(np.mean((lo <= true) & (true <= up)))
            s["%s_below%d" % (par, lev)] = float(np.mean(true < lo))
            s["%s_above%d" % (par, lev)] = float(np.mean(true > up))
        s[par + "_width95"] = float(np.median(
            np.array([num(r[par + "_up95"]) - num(r[par + "_lo95"]) for r in ok])))
    pv = np.array([num(r["p"]) for r in ok])
    s["reject05"] = float(np.mean(pv < 0.05))
    s["mean_p"] = float(np.mean(pv))
    pr = np.array([num(r["p_ragged"]) for r in ok])
    pr = pr[~np.isnan(pr)]
    s["ragged_reject05"] = float(np.mean(pr < 0.05)) if len(pr) else float("nan")
    flagged = [r.get("bounds_by_search", "NA") for r in ok]
    if all(f == "NA" for f in flagged):
        s["theta1_bound95_by_search"] = float("nan")
    else:
        s["theta1_bound95_by_search"] = float(np.mean(
            [("theta1_up95" in f or "theta1_lo95" in f) for f in flagged]))
    mc = np.array([num(r["main_converged"]) for r in ok])
    s["main_converged"] = float(np.nanmean(mc)) if np.any(~np.isnan(mc)) else float("nan")
    s["seconds"] = float(np.sum([num(r["seconds"]) for r in ok]))
    return s


SUMMARY_COLUMNS = (["model", "n", "tau", "theta0", "theta1", "sim", "variant", "fits", "failed"]
                   + ["%s_%s" % (par, w) for par in PARAMS for w in ("bias", "rmse", "median")]
                   + ["%s_%s%d" % (par, w, lev) for par in PARAMS for lev in LEVELS
                      for w in ("cov", "below", "above")]
                   + [par + "_width95" for par in PARAMS]
                   + ["reject05", "mean_p", "ragged_reject05", "main_converged",
                      "theta1_bound95_by_search", "seconds"])


def fmt(v, digits=3):
    if isinstance(v, float):
        if math.isnan(v):
            return "NA"
        return "%.*g" % (digits, v)
    return str(v)


def pct(v):
    return "NA" if v is None or (isinstance(v, float) and math.isnan(v)) else "%.0f" % (100 * v)


def write_summary_tsv(path, summaries):
    with open(path, "w") as f:
        f.write("\t".join(SUMMARY_COLUMNS) + "\n")
        for s in summaries:
            f.write("\t".join(fmt(s.get(c, float("nan")), 5) for c in SUMMARY_COLUMNS) + "\n")


def pooled(summaries, model, variant, sim="taufit", **where):
    """Coverage over all points of a model (and of the given settings, e.g.
    theta1=20): the per-point shares averaged with the fits as weights."""
    rows = [s for s in summaries if (model is None or s["model"] == model)
            and s["variant"] == variant and s["sim"] == sim and s.get("fits", 0) > 0
            and all(s[k] == v for k, v in where.items())]
    out = {"points": len(rows), "fits": sum(s["fits"] for s in rows)}
    for c in ["%s_cov%d" % (par, lev) for par in PARAMS for lev in LEVELS] + [
            "reject05", "ragged_reject05"]:
        vals = [s[c] for s in rows if c in s and not math.isnan(s[c])]
        out[c] = float(np.average(vals, weights=[s["fits"] for s in rows if c in s
                                                 and not math.isnan(s[c])])) if vals else float("nan")
    return out


def independent_comparison(out, points, replicates):
    """Mean pairwise difference and polymorphic sites: taufit's simulator
    against the independent coalescent at the same point (two-sample z)."""
    lines = []
    for p in points:
        if p["sim"] != "indep":
            continue
        q = dict(p, sim="taufit")
        a = read_data(os.path.join(out, "data", key_of(q) + ".tsv"))
        b = read_data(os.path.join(out, "data", key_of(p) + ".tsv"))
        if not a or not b:
            continue
        def stats(rows):
            md = []
            seg = []
            for i in range(replicates):
                if i in rows:
                    c = np.array(rows[i]["counts"], dtype=float)
                    md.append((np.arange(len(c)) * c).sum() / c.sum())
                    seg.append(rows[i]["seg"])
            return np.array(md), np.array(seg, dtype=float)
        (ma, sa), (mb, sb) = stats(a), stats(b)
        if len(ma) < 2 or len(mb) < 2:
            continue
        def z(x, y):
            se = math.sqrt(x.var(ddof=1) / len(x) + y.var(ddof=1) / len(y))
            return (x.mean() - y.mean()) / se if se > 0 else float("nan")
        lines.append((p, ma.mean(), mb.mean(), z(ma, mb), sa.mean(), sb.mean(), z(sa, sb)))
    return lines


def label(s):
    return "m%d n=%d tau=%g th0=%g th1=%g%s" % (s["model"], s["n"], s["tau"], s["theta0"],
                                              s["theta1"], " (indep)" if s["sim"] == "indep" else "")


def write_markdown(path, summaries, meta, comparison):
    L = []
    L.append("# Verification of taufit's intervals and fit test\n")
    L.append("- Date: %s; commit `%s`; preset `%s`" % (meta["date"], meta["commit"], meta["preset"]))
    L.append("- %d sites; model 2: %d sites at rate %g and %d at rate 1; model 5: gamma rates, "
             "alpha %g (table `Gam_H%d.txt` from mutab); transition share %g"
             % (SITES, M1, RATE_RATIO, SITES - M1, ALPHA, SITES, TRANSITION))
    L.append("- R = %d data sets per point, B = %d bootstrap replicates per fit"
             % (meta["replicates"], meta["bootstraps"]))
    L.append("- taufit options used: %s (--refine only in the fits marked refine)"
             % (", ".join(meta["options"]) or "none"))
    if "--seed" not in meta["options"]:
        L.append("- taufit had no `--seed`: its bootstraps were seeded from the clock, so the "
                 "fits are not exactly repeatable (the data sets are).")
    fit_seconds = sum(s.get("seconds", 0.0) for s in summaries if s.get("fits"))
    L.append("- %d fits; the fits' wall times add up to %.0f s, %.0f min for each of %d workers "
             "(%d cores)" % (sum(s.get("fits", 0) for s in summaries), fit_seconds,
                             fit_seconds / 60.0 / max(1, meta["jobs"]), meta["jobs"],
                             meta["cores"]))
    L.append("- Last invocation(s) on this output: wall time %.0f s, CPU time of the programs %.0f s"
             % (meta["wall_seconds"], meta["cpu_seconds"]))
    L.append("")
    R = meta["replicates"]
    L.append("Coverage: share of data sets whose interval holds the true value "
             "(90/95/99%% intervals). With R = %d a share has a binomial standard error of "
             "%.1f points at 95%% (%.1f at 90%%, %.1f at 99%%); pooled rows have less."
             % (R, 100 * math.sqrt(0.95 * 0.05 / R), 100 * math.sqrt(0.9 * 0.1 / R),
                100 * math.sqrt(0.99 * 0.01 / R)))
    if meta["bootstraps"] <= 199:
        L.append("With B = %d the 99%% bounds are the smallest and largest replicate values."
                 % meta["bootstraps"])
    L.append("")
    variants = sorted({s["variant"] for s in summaries}, key=lambda v: v != "search")
    L.append("## Pooled over the grid\n")
    L.append("| model | fit | points | fits | tau 90/95/99 | theta0 90/95/99 | theta1 90/95/99 "
             "| P<0.05 | raggedness P<0.05 |")
    L.append("|---|---|---|---|---|---|---|---|---|")
    for model, sim in ((2, "taufit"), (5, "taufit"), (2, "indep"), (5, "indep")):
        for v in variants:
            q = pooled(summaries, model, v, sim)
            if not q["points"]:
                continue
            covs = ["/".join(pct(q["%s_cov%d" % (par, lev)]) for lev in LEVELS) for par in PARAMS]
            L.append("| %d%s | %s | %d | %d | %s | %s | %s | %s | %s |" % (
                model, " (indep)" if sim == "indep" else "", v, q["points"], q["fits"], covs[0], covs[1], covs[2],
                pct(q["reject05"]), pct(q["ragged_reject05"])))
    L.append("")
    L.append("By setting (both models, taufit's simulator): 95% coverage and share of P < 0.05.\n")
    L.append("| setting | fit | fits | tau 95 | theta0 95 | theta1 95 | P<0.05 |")
    L.append("|---|---|---|---|---|---|---|")
    for name, values in (("tau", (2, 5, 10)), ("theta0", (0.5, 2)), ("theta1", (20, 200)),
                         ("n", (30, 100))):
        for value in values:
            for v in variants:
                q = pooled(summaries, None, v, **{name: value})
                if not q["points"]:
                    continue
                L.append("| %s = %g | %s | %d | %s | %s | %s | %s |" % (
                    name, value, v, q["fits"], pct(q["tau_cov95"]), pct(q["theta0_cov95"]),
                    pct(q["theta1_cov95"]), pct(q["reject05"])))
    L.append("")
    L.append("## Coverage per point (%)\n")
    L.append("Misses: share of data sets whose true value lies below / above the 95% interval.\n")
    L.append("| point | fit | R | tau 90/95/99 | miss | theta0 90/95/99 | miss "
             "| theta1 90/95/99 | miss | P<0.05 | ragg. P<0.05 |")
    L.append("|---|---|---|---|---|---|---|---|---|---|---|")
    for s in summaries:
        if not s.get("fits"):
            L.append("| %s | %s | 0 | | | | | | | | |" % (label(s), s["variant"]))
            continue
        cells = []
        for par in PARAMS:
            cells.append("/".join(pct(s["%s_cov%d" % (par, lev)]) for lev in LEVELS))
            cells.append("%s/%s" % (pct(s[par + "_below95"]), pct(s[par + "_above95"])))
        L.append("| %s | %s | %d | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            label(s), s["variant"], s["fits"], *cells, pct(s["reject05"]),
            pct(s["ragged_reject05"])))
    L.append("")
    L.append("## Accuracy of the estimates\n")
    L.append("Main fit converged: share of data sets whose fit ended before its step limit. "
             "theta1 bound by search: share whose 95% theta1 interval has a bound that the run "
             "report says was set by the search, not by the data.\n")
    L.append("| point | fit | tau bias | tau RMSE | theta0 bias | theta0 RMSE | theta1 bias "
             "| theta1 RMSE | theta1 median | main fit converged | theta1 bound by search |")
    L.append("|---|---|---|---|---|---|---|---|---|---|---|")
    for s in summaries:
        if not s.get("fits"):
            continue
        L.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            label(s), s["variant"], fmt(s["tau_bias"]), fmt(s["tau_rmse"]),
            fmt(s["theta0_bias"]), fmt(s["theta0_rmse"]), fmt(s["theta1_bias"]),
            fmt(s["theta1_rmse"]), fmt(s["theta1_median"]), pct(s["main_converged"]),
            pct(s["theta1_bound95_by_search"])))
    L.append("")
    if comparison:
        L.append("## taufit's simulator against the independent coalescent\n")
        L.append("Means over the data sets of each point; z = difference / its standard error.\n")
        L.append("| point | mean pairwise diff. taufit | independent | z | polymorphic sites "
                 "taufit | independent | z |")
        L.append("|---|---|---|---|---|---|---|")
        for p, ma, mb, zm, sa, sb, zs in comparison:
            L.append("| %s | %.3f | %.3f | %.2f | %.2f | %.2f | %.2f |" % (
                label(dict(p, sim="taufit")), ma, mb, zm, sa, sb, zs))
        L.append("")
    failed = sum(s.get("failed", 0) for s in summaries)
    if failed:
        L.append("Fits that gave no result: %d (see the fits/ files, column status).\n" % failed)
    with open(path, "w") as f:
        f.write("\n".join(L))


def wilson(share, n, z=1.96):
    """Wilson score interval of a binomial share (Wilson 1927)."""
    if n <= 0:
        return 0.0, 1.0
    centre = (share + z * z / (2 * n)) / (1 + z * z / n)
    half = z * math.sqrt(share * (1 - share) / n + z * z / (4 * n * n)) / (1 + z * z / n)
    return max(0.0, centre - half), min(1.0, centre + half)


def plot(out, summaries, fits_by_key):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rows = [s for s in summaries if s.get("fits")]
    variants = sorted({s["variant"] for s in rows}, key=lambda v: v != "search")
    labels = []
    for s in rows:
        if label(s) not in labels:
            labels.append(label(s))
    xpos = {l: i for i, l in enumerate(labels)}
    colours = {90: "tab:blue", 95: "tab:orange", 99: "tab:green"}
    offset = {90: -0.22, 95: 0.0, 99: 0.22}
    fig, axes = plt.subplots(3, 1, figsize=(max(8, 0.3 * len(labels) + 3), 10.5), sharex=True)
    for ax, par in zip(axes, PARAMS):
        for lev in LEVELS:
            ax.axhline(lev / 100.0, color=colours[lev], lw=1, ls="--")
            for v in variants:
                pts = [s for s in rows if s["variant"] == v]
                x = [xpos[label(s)] + offset[lev] for s in pts]
                y = [s["%s_cov%d" % (par, lev)] for s in pts]
                lo, hi = zip(*[wilson(c, s["fits"]) for c, s in zip(y, pts)]) if pts else ((), ())
                err = [[max(0.0, c - l) for c, l in zip(y, lo)],
                       [max(0.0, h - c) for c, h in zip(y, hi)]]
                ax.errorbar(x, y, yerr=err, fmt="o" if v == "search" else "s", ms=3.5,
                            color=colours[lev], mfc=colours[lev] if v == "search" else "white",
                            lw=0.6, label="%d%% interval, %s fit" % (lev, v))
        models = [s["model"] for s in rows]
        for i in range(1, len(labels)):
            a = next(s for s in rows if label(s) == labels[i - 1])
            b = next(s for s in rows if label(s) == labels[i])
            if (a["model"], a["sim"]) != (b["model"], b["sim"]):
                ax.axvline(i - 0.5, color="grey", lw=0.8)
        ax.set_ylabel("coverage of %s" % par)
        ax.set_ylim(-0.02 if min(models) else 0, 1.02)
        ax.grid(axis="y", alpha=0.3)
    axes[0].legend(ncol=len(variants) * 3 if len(variants) > 1 else 3, fontsize=7, loc="lower left")
    axes[0].set_title("Share of data sets whose interval holds the true value\n"
                      "(dashed: nominal level; bars: 95% binomial interval of the share)", fontsize=10)
    axes[-1].set_xticks(range(len(labels)))
    axes[-1].set_xticklabels(labels, rotation=90, fontsize=7)
    axes[-1].set_xlim(-0.6, len(labels) - 0.4)
    fig.tight_layout()
    fig.savefig(os.path.join(out, "coverage.png"), dpi=110)
    plt.close(fig)

    groups = sorted({(s["model"], s["theta1"], s["variant"]) for s in rows},
                    key=lambda g: (g[2] != "search", g[2], g[0], g[1]))
    ncol = min(4, len(groups))
    nrow = (len(groups) + ncol - 1) // ncol
    fig, axes = plt.subplots(nrow, ncol, figsize=(3.6 * ncol, 3.3 * nrow), squeeze=False)
    for ax in axes.flat[len(groups):]:
        ax.set_visible(False)
    for ax, (model, theta1, v) in zip(axes.flat, groups):
        pv, pr = [], []
        for s in rows:
            if s["model"] == model and s["theta1"] == theta1 and s["variant"] == v:
                for r in fits_by_key[(key_of(s), v)].values():
                    if r["status"] == "ok":
                        pv.append(num(r["p"]))
                        if not math.isnan(num(r["p_ragged"])):
                            pr.append(num(r["p_ragged"]))
        bins = np.linspace(0, 1, 21)
        ax.hist(pv, bins=bins, density=True, alpha=0.7, label="SSD fit test (%d)" % len(pv))
        if pr:
            ax.hist(pr, bins=bins, density=True, histtype="step", lw=1.5,
                    label="raggedness (%d)" % len(pr))
        ax.axhline(1.0, color="k", ls="--", lw=1, label="uniform")
        ax.axvline(0.05, color="r", lw=0.8)
        ax.set_title("model %d, theta1 = %g, %s fit" % (model, theta1, v), fontsize=9)
        ax.set_xlabel("P-value")
        ax.set_ylabel("density")
        ax.legend(fontsize=7)
    fig.suptitle("P-values of data sets simulated under the true model "
                 "(uniform if the test is calibrated; red line: 0.05)", fontsize=10)
    fig.tight_layout()
    fig.savefig(os.path.join(out, "pvalues.png"), dpi=110)
    plt.close(fig)


def check_bounds(summaries, fits_by_key):
    """The CI test's bounds; returns the list of failures."""
    bad = []
    b = CI_BOUNDS
    for s in summaries:
        name = "%s [%s]" % (label(s), s["variant"])
        if not s.get("fits") or s["fits"] < 0.95 * s.get("wanted", 0):
            bad.append("%s: only %d fits of %d" % (name, s.get("fits", 0), s.get("wanted", 0)))
            continue
        for par in PARAMS:
            for lev, key in ((95, "coverage95_min"), (99, "coverage99_min")):
                c = s["%s_cov%d" % (par, lev)]
                if c < b[key]:
                    bad.append("%s: %s %d%% coverage %.2f below %.2f" % (name, par, lev, c, b[key]))
        for what, key in (("P < 0.05", "reject05"), ("raggedness P < 0.05", "ragged_reject05")):
            r = s.get(key, float("nan"))
            if not math.isnan(r) and r > b["null_rejection_max"]:
                bad.append("%s: %s in %.2f of the data sets (at most %.2f)" % (
                    name, what, r, b["null_rejection_max"]))
    for v in sorted({s["variant"] for s in summaries}):
        rows = [r for s in summaries if s["variant"] == v
                for r in fits_by_key[(key_of(s), v)].values() if r["status"] == "ok"]
        if not rows:
            continue
        tau90 = [s for s in summaries if s["variant"] == v and s.get("fits")]
        cov = sum(s["tau_cov90"] * s["fits"] for s in tau90) / sum(s["fits"] for s in tau90)
        if cov > b["pooled_tau_coverage90_max"]:
            bad.append("all points [%s]: tau 90%% coverage %.3f above %.3f" % (
                v, cov, b["pooled_tau_coverage90_max"]))
        mean_p = float(np.mean([num(r["p"]) for r in rows]))
        lo, hi = b["pooled_mean_p"]
        if not lo <= mean_p <= hi:
            bad.append("all points [%s]: mean P-value %.3f outside [%.2f, %.2f]" % (v, mean_p, lo, hi))
    return bad


# ---------------------------------------------------------------- main

def git_commit():
    try:
        r = subprocess.run(["git", "-C", HERE, "describe", "--always", "--dirty"],
                           capture_output=True, text=True, timeout=30)
        return r.stdout.strip() or "unknown"
    except OSError:
        return "unknown"


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--preset", choices=sorted(PRESETS), default="quick")
    ap.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"),
                    help="build directory holding taufit, mutab and simulate_datasets")
    ap.add_argument("--out", help="output directory (default out/verification-<preset>)")
    ap.add_argument("--replicates", type=int, help="data sets per point (R)")
    ap.add_argument("--bootstraps", type=int, help="bootstrap replicates per fit (B)")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                    help="fits run at once (default: all cores)")
    ap.add_argument("--fit-threads", type=int, default=0,
                    help="--threads given to each fit (default: cores / jobs)")
    ap.add_argument("--seed", type=int, default=20261215, help="seed value of the whole run")
    ap.add_argument("--variants", default="auto",
                    help="'search', 'refine' or 'search,refine'; auto: both when taufit has --refine")
    ap.add_argument("--timeout", type=float, default=900, help="seconds allowed for one fit")
    ap.add_argument("--check", action="store_true", help="exit 1 when a CI bound is broken")
    ap.add_argument("--fresh", action="store_true",
                    help="start from nothing: remove the output directory first")
    ap.add_argument("--publish", metavar="DIR",
                    help="copy summary.md, summary.tsv and the figures into DIR")
    a = ap.parse_args(argv)

    preset = PRESETS[a.preset]
    R = a.replicates or preset["replicates"]
    B = a.bootstraps or preset["bootstraps"]
    points = preset["points"]
    out = os.path.abspath(a.out or os.path.join(os.path.dirname(HERE), "out",
                                                "verification-" + a.preset))
    if a.fresh and os.path.isdir(out):
        shutil.rmtree(out)
    for sub in ("data", "fits", "work"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    progs = Programs(os.path.abspath(a.build))
    variants = (["search", "refine"] if "--refine" in progs.options else ["search"]) \
        if a.variants == "auto" else a.variants.split(",")
    if "refine" in variants and "--refine" not in progs.options:
        sys.exit("verify: this taufit has no --refine")
    tables = os.path.join(out, "tables")
    make_tables(progs, tables)
    # Independent fits fill the cores best, so the pool gets them all; cores
    # the pool leaves go to each fit's bootstrap through --threads.  With one
    # fit per core no --threads is passed: the fits then use the default
    # single stream that users get (--threads N gives other, equally valid
    # per-replicate streams).
    cores = os.cpu_count() or 1
    threads = a.fit_threads or max(1, cores // max(1, a.jobs))
    settings = dict(taufit=progs.taufit, tables=tables, scratch=os.path.join(out, "work"),
                    options=progs.options, bootstraps=B, threads=threads, timeout=a.timeout)
    print("verify: preset %s, %d points, R=%d, B=%d, fits %s, %d workers, taufit options: %s"
          % (a.preset, len(points), R, B, "+".join(variants), a.jobs,
             " ".join(sorted(progs.options)) or "none"), flush=True)

    started = time.time()
    cpu0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    data = {}
    for p in points:
        data[key_of(p)] = simulate_point(progs, p, R, a.seed, os.path.join(out, "data",
                                                                         key_of(p) + ".tsv"),
                                         os.path.join(out, "work"))
    jobs = []
    fits_by_key = {}
    for p in points:
        k = key_of(p)
        for v in variants:
            path = os.path.join(out, "fits", "%s__%s.tsv" % (k, v))
            fits_by_key[(k, v)] = read_fits(path)
            for i in range(R):
                done_row = fits_by_key[(k, v)].get(i)
                # A fit made before taufit had --seed is made again with it,
                # and so is one made with other options (--threads N).
                if done_row and not (done_row.get("seeded") == "0" and "--seed" in progs.options) \
                        and done_row.get("options", "NA") in ("NA", fit_options(settings, v)):
                    continue
                ds = data[k][i]
                if ds["lost"] or len(ds["counts"]) > 99:
                    continue  # pairs beyond the class range: not a valid input file
                seed = 1 + stable_int(a.seed, k, i, modulo=MAX_SEED - 1)
                jobs.append(((p, i, ds["counts"], v, dict(settings, seed=seed)), path, k, v))
    # Data set 0 of every point first, then data set 1, ...: a run stopped
    # early leaves every point with about the same number of fits.
    jobs.sort(key=lambda j: (j[0][1], j[2], j[3]))
    print("verify: %d fits to run (%d already done)" % (
        len(jobs), sum(len(f) for f in fits_by_key.values())), flush=True)
    done = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        futures = {pool.submit(fit_one, j[0]): j for j in jobs}
        for fut in concurrent.futures.as_completed(futures):
            _, path, k, v = futures[fut]
            row = fut.result()
            append_fit(path, row)
            fits_by_key[(k, v)][row["index"]] = {c: str(row.get(c, "NA")) for c in FIT_COLUMNS}
            done += 1
            if done % 50 == 0 or done == len(jobs):
                print("verify: %d/%d fits, %.0f s" % (done, len(jobs), time.time() - started),
                      flush=True)
    cpu1 = resource.getrusage(resource.RUSAGE_CHILDREN)

    # Time of this invocation, added to that of earlier (resumed) ones.
    meta_path = os.path.join(out, "run.json")
    meta = {}
    if os.path.exists(meta_path):
        with open(meta_path) as f:
            meta = json.load(f)
    wall = meta.get("wall_seconds", 0.0) + (time.time() - started)
    cpu = meta.get("cpu_seconds", 0.0) + (cpu1.ru_utime + cpu1.ru_stime - cpu0.ru_utime - cpu0.ru_stime)
    used = [o for o in ("--seed",) if o in progs.options]
    used += sorted({o for v in variants for o in fit_options(settings, v).split() if o != "-"})
    meta = dict(preset=a.preset, replicates=R, bootstraps=B, seed=a.seed, jobs=a.jobs,
                cores=os.cpu_count() or 1, options=used, variants=variants,
                wall_seconds=wall, cpu_seconds=cpu, commit=git_commit(),
                date=time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()))
    with open(meta_path, "w") as f:
        json.dump(meta, f, indent=1)

    # Only data sets 0 .. R-1 count (a file may hold more from a larger run).
    fits_by_key = {kv: {i: r for i, r in rows.items() if i < R}
                   for kv, rows in fits_by_key.items()}
    summaries = []
    for p in points:
        for v in variants:
            s = summarise(p, v, fits_by_key[(key_of(p), v)])
            s["wanted"] = R
            summaries.append(s)
    write_summary_tsv(os.path.join(out, "summary.tsv"), summaries)
    comparison = independent_comparison(out, points, R)
    write_markdown(os.path.join(out, "summary.md"), summaries, meta, comparison)
    try:
        plot(out, summaries, fits_by_key)
    except ImportError as e:
        print("verify: no figure (%s)" % e)
    print("verify: results in %s (summary.md, summary.tsv, coverage.png, pvalues.png)" % out)
    if a.publish:
        os.makedirs(a.publish, exist_ok=True)
        for name in ("summary.md", "summary.tsv", "coverage.png", "pvalues.png"):
            if os.path.exists(os.path.join(out, name)):
                shutil.copy(os.path.join(out, name), os.path.join(a.publish, name))
        print("verify: copied into %s" % a.publish)
    status = 0
    if a.check:
        bad = check_bounds(summaries, fits_by_key)
        for b in bad:
            print("verify: FAILED " + b)
        if bad:
            status = 1
        else:
            print("verify: every bound holds")
    cal = preset.get("calibrated")
    if cal and "--calibrate" in progs.options:
        import calibration
        args = ["--build", a.build, "--out", os.path.join(out, "calibrated"), "--points",
                cal["point"], "--replicates", str(cal["replicates"]), "--bootstraps",
                str(cal["bootstraps"]), "--inner", str(cal["inner"]), "--jobs", str(a.jobs),
                "--seed", str(a.seed)]
        if a.check:
            args.append("--check")
        if calibration.main(args) != 0:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
