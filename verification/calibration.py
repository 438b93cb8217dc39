#!/usr/bin/python3
"""Coverage of taufit's calibrated intervals (--calibrate) against the
percentile ones, at the grid points where the percentile method fails worst.

    verification/calibration.py [--points KEY,...] [--replicates R] [--bootstraps B]
                                [--inner M] [--refine] [--jobs N] [--out DIR]
                                [--publish DIR] [--check]

Each data set is simulated (taufit's simulator or the independent coalescent
of coalescent.py, through verify.py) and fitted once with
`taufit --seed S --calibrate --calibrate-inner M --dump-calibration ... --json ...`.
From that one run come, for every data set:

- the percentile intervals and P-value (the JSON's bootstrap.intervals),
- the calibrated ones (bootstrap.calibrated),
- the calibrated ones derived again here from the dumped counts
  (derive_calibrated, written from the method's definition, not from the
  C++), which must agree with taufit's,
- the bias-corrected percentile (BC) and the basic bootstrap intervals,
  computed here from the dumped replicate values.

Coverage is counted over all intervals (a side the data do not bound, null
in the JSON, holds every value on its side) and again over the intervals
whose two sides are both bounded by the data; the Monte-Carlo standard
error is sqrt(c (1 - c) / R) at the observed coverage c.
"""

import argparse
import concurrent.futures
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
from statistics import NormalDist

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import verify  # noqa: E402

PARAMS = ("tau", "theta0", "theta1")
ALPHAS = (0.01, 0.05, 0.1)
LEVEL = {0.01: 99, 0.05: 95, 0.1: 90}
FLOOR = 1e-4  # a bound at or below it lies at the searches' floor
METHODS = ("percentile", "calibrated", "double_plain", "bc", "basic")
DUMP_COLUMNS = ("tau", "theta0", "theta1", "ssd", "inner", "tau_below", "tau_equal",
                "theta0_below", "theta0_equal", "theta1_below", "theta1_equal", "worse")

POINTS = {
    "tau2": verify.point(2, 30, 2, 2, 20),
    "tau5": verify.point(2, 30, 5, 2, 20),
    "tau2_indep": verify.point(2, 30, 2, 2, 20, "indep"),
    "tau5_indep": verify.point(2, 30, 5, 2, 20, "indep"),
    "ci": verify.point(2, 30, 5, 2, 20),
}


def qpos(q, n):
    """Position of the q quantile in an ascending list of n: min(n - 1, floor(q n))."""
    at = math.floor(q * n)
    if not at > 0:
        return 0
    return n - 1 if at >= n - 1 else int(at)


def read_dump(path):
    rows = []
    with open(path) as f:
        head = f.readline().rstrip("\n").split("\t")
        for line in f:
            v = line.rstrip("\n").split("\t")
            r = dict(zip(head, v))
            rows.append({k: (float(x) if k in ("tau", "theta0", "theta1", "ssd") else int(x))
                         for k, x in r.items()})
    return rows


def derive_calibrated(rows, observed_worse, widen_only=True):
    """The double bootstrap from the dumped counts: u_b = (below + equal / 2) /
    inner; levels a_L, a_U = alpha/2 and 1 - alpha/2 quantiles of the u_b,
    at most alpha/2 and at least 1 - alpha/2 unless widen_only is false;
    bounds = the a_L and a_U quantiles of the replicates' values.  P = share
    of replicates with worse_b / inner_b <= observed_worse / B.
    Returns (p, {alpha: {param: (lower, upper)}}) with sides not yet checked
    against the limits."""
    B = len(rows)
    used = [r for r in rows if r["inner"] > 0]
    U = len(used)
    p = sum(1 for r in used if r["worse"] * B <= observed_worse * r["inner"]) / U
    out = {}
    for a in ALPHAS:
        out[a] = {}
        for par in PARAMS:
            vals = sorted(r[par] for r in rows)
            u = sorted((r[par + "_below"] + 0.5 * r[par + "_equal"]) / r["inner"] for r in used)
            lo_level = u[qpos(0.5 * a, U)]
            up_level = u[qpos(1.0 - 0.5 * a, U)]
            if widen_only:  # never inside the percentile levels
                lo_level = min(lo_level, 0.5 * a)
                up_level = max(up_level, 1.0 - 0.5 * a)
            out[a][par] = (vals[qpos(lo_level, B)], vals[qpos(up_level, B)])
    return p, out


def bc_and_basic(rows, fit):
    """Bias-corrected percentile (Efron 1981: levels Phi(2 z0 + z_q), z0 =
    Phi^-1(share of replicates below the estimate)) and basic bootstrap
    (2 t - upper quantile, 2 t - lower quantile) intervals."""
    nd = NormalDist()
    B = len(rows)
    bc, basic = {}, {}
    for a in ALPHAS:
        bc[a], basic[a] = {}, {}
        for par in PARAMS:
            vals = sorted(r[par] for r in rows)
            t = fit[par]
            share = (sum(1 for v in vals if v < t) + 0.5 * sum(1 for v in vals if v == t)) / B
            share = min(max(share, 0.5 / B), 1 - 0.5 / B)
            z0 = nd.inv_cdf(share)
            lo = nd.cdf(2 * z0 + nd.inv_cdf(0.5 * a))
            up = nd.cdf(2 * z0 + nd.inv_cdf(1 - 0.5 * a))
            bc[a][par] = (vals[qpos(lo, B)], vals[qpos(up, B)])
            ql, qu = vals[qpos(0.5 * a, B)], vals[qpos(1 - 0.5 * a, B)]
            basic[a][par] = (2 * t - qu, 2 * t - ql)
    return bc, basic


def fit_one(job):
    p, index, counts, settings = job
    row = dict(index=index, status="ok")
    d = tempfile.mkdtemp(dir=settings["scratch"])
    try:
        with open(os.path.join(d, "d.txt"), "w") as f:
            f.write(verify.input_text(p, counts))
        for name in os.listdir(settings["tables"]):
            if name.endswith(".txt"):
                os.symlink(os.path.join(settings["tables"], name), os.path.join(d, name))
        seed = 1 + verify.stable_int(settings["seed"], verify.key_of(p), index,
                                     modulo=verify.MAX_SEED - 1)
        cmd = [settings["taufit"], "--seed", str(seed), "--calibrate", "--calibrate-inner",
               str(settings["inner"]), "--dump-calibration", "c.tsv", "--json", "d.json"]
        if settings["refine"]:
            cmd.append("--refine")
        if settings["method"] == "inversion":
            cmd += ["--calibrate-method", "inversion", "--inversion-simulations",
                    str(settings["simulations"])]
        if settings["threads"] > 1:
            cmd += ["--threads", str(settings["threads"])]
        cmd += ["d.txt", str(settings["bootstraps"]), str(p["model"]), repr(verify.TRANSITION)]
        t0 = time.time()
        subprocess.run(cmd, cwd=d, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       errors="replace", timeout=settings["timeout"], check=True)
        row["seconds"] = round(time.time() - t0, 3)
        with open(os.path.join(d, "d.json")) as f:
            doc = json.load(f)
        boot = doc["bootstrap"]
        fit = {par: doc["fit"][par] for par in PARAMS}
        row["fit"] = fit
        cap = (boot.get("refine_cap") or {}).get("theta1_cap", 0.0) or 0.0
        row["p"] = {"percentile": boot["p_value"], "calibrated": boot["calibrated"]["p_value"]}
        # Percentile intervals with the sides the search (floor, reach, cap) set.
        perc = {}
        for iv in boot["intervals"]:
            a = round(iv["alpha"], 4)
            perc[a] = {}
            for par in PARAMS:
                r = iv[par]
                # A side at a limit (null, with the limit named) holds every value on its side.
                lo_free = r["lower"] is None or r["lower"] <= FLOOR \
                    or r.get("lower_set_by_search", False) or r.get("lower_at_refine_cap", False) \
                    or r.get("lower_limit") is not None
                up_free = r["upper"] is None or r.get("upper_set_by_search", False) \
                    or r.get("upper_at_refine_cap", False) or r.get("upper_limit") is not None
                perc[a][par] = (r["lower"], r["upper"], lo_free, up_free)
        def read_calibrated(ivs):
            out = {}
            for iv in ivs:
                a = round(iv["alpha"], 4)
                out[a] = {par: (iv[par]["lower"], iv[par]["upper"]) for par in PARAMS}
            return out
        inversion = boot["calibrated"].get("method") == "test inversion"
        cal = read_calibrated(boot["calibrated"]["double_bootstrap_intervals"] if inversion
                              else boot["calibrated"]["intervals"])
        rows = read_dump(os.path.join(d, "c.tsv"))
        # With no replicate fitting worse, the document gives 1/(N+1) and flags it.
        observed_worse = 0 if boot.get("p_value_below") else round(boot["p_value"] * len(rows))

        bc, basic = bc_and_basic(rows, fit)
        # The double bootstrap without the widening-only rule, for comparison.
        _, plain = derive_calibrated(rows, observed_worse, widen_only=False)
        row["intervals"] = {
            "percentile": {str(a): {par: list(perc[a][par]) for par in PARAMS} for a in ALPHAS},
            "calibrated": {str(a): {par: [cal[a][par][0], cal[a][par][1],
                                          cal[a][par][0] is None, cal[a][par][1] is None]
                                    for par in PARAMS} for a in ALPHAS},
            "double_plain": {str(a): {par: list(plain[a][par]) + [False, False]
                                      for par in PARAMS} for a in ALPHAS},
            "bc": {str(a): {par: list(bc[a][par]) + [False, False] for par in PARAMS}
                   for a in ALPHAS},
            "basic": {str(a): {par: list(basic[a][par]) + [False, False] for par in PARAMS}
                      for a in ALPHAS},
        }
        if inversion:
            inv = read_calibrated(boot["calibrated"]["intervals"])
            row["intervals"]["inversion"] = {
                str(a): {par: [inv[a][par][0], inv[a][par][1], inv[a][par][0] is None,
                               inv[a][par][1] is None] for par in PARAMS} for a in ALPHAS}
            row["tests"] = boot["calibrated"]["tests"]
        row["cap"] = cap
        row["inner_attempts"] = sum(r["inner_attempts"] for r in rows)
        row["inner"] = sum(r["inner"] for r in rows)
        # Kept for other methods computed afterwards from the same replicates.
        row["dump"] = [[r[c] for c in DUMP_COLUMNS] for r in rows]
        row["observed_worse"] = observed_worse
        row["agree"] = agrees(row)
    except subprocess.TimeoutExpired:
        row["status"] = "timeout"
    except (OSError, ValueError, KeyError, TypeError, subprocess.CalledProcessError) as e:
        row["status"] = "error:" + str(e)[:120]
    finally:
        shutil.rmtree(d, ignore_errors=True)
    return row


def covers(iv, true):
    lo, up, lo_free, up_free = iv
    ok_lo = lo is None or lo_free or lo <= true
    ok_up = up is None or up_free or true <= up
    return ok_lo and ok_up


def agrees(row):
    """taufit's calibrated P-value and bounds against derive_calibrated on the
    row's dump (a null side is one the limits freed: not compared)."""
    rows = [dict(zip(DUMP_COLUMNS, v)) for v in row["dump"]]
    p_ref, ref = derive_calibrated(rows, row["observed_worse"])
    if abs(p_ref - row["p"]["calibrated"]) > 1e-6:
        return False
    for a in ALPHAS:
        for par in PARAMS:
            got = row["intervals"]["calibrated"][str(a)][par]
            for side in (0, 1):
                if got[side] is not None and \
                        abs(got[side] - ref[a][par][side]) > 1e-5 * max(1, abs(got[side])):
                    return False
    return True


def add_plain(row):
    """The double bootstrap without the widening-only rule, from the kept dump
    (fits made before that method was listed lack it)."""
    if "double_plain" in row["intervals"]:
        return
    rows = [dict(zip(DUMP_COLUMNS, v)) for v in row["dump"]]
    _, plain = derive_calibrated(rows, row["observed_worse"], widen_only=False)
    row["intervals"]["double_plain"] = {str(a): {par: list(plain[a][par]) + [False, False]
                                                 for par in PARAMS} for a in ALPHAS}


def summarise(p, fits):
    ok = [r for r in fits if r["status"] == "ok"]
    for r in ok:
        add_plain(r)
        r["agree"] = agrees(r)
    R = len(ok)
    s = dict(point=p, fits=R, agree=sum(1 for r in ok if r["agree"]))
    if not R:
        return s
    methods = METHODS + (("inversion",) if all("inversion" in r["intervals"] for r in ok)
                         else ())
    s["methods"] = methods
    for m in methods:
        for a in ALPHAS:
            for par in PARAMS:
                ivs = [r["intervals"][m][str(a)][par] for r in ok]
                # A side at a limit holds every value on its side.
                c = sum(covers(iv, p[par]) for iv in ivs) / R
                bounded = [iv for iv in ivs if not (iv[0] is None or iv[1] is None or iv[2]
                                                    or iv[3])]
                cb = (sum(covers(iv, p[par]) for iv in bounded) / len(bounded)
                      if bounded else float("nan"))
                below = sum(1 for iv in ivs if iv[0] is not None and not iv[2]
                            and p[par] < iv[0]) / R
                s["%s_%s_%d" % (m, par, LEVEL[a])] = c
                s["%s_%s_%d_bounded" % (m, par, LEVEL[a])] = cb
                s["%s_%s_%d_nbounded" % (m, par, LEVEL[a])] = len(bounded)
                s["%s_%s_%d_below" % (m, par, LEVEL[a])] = below
                # A null or freed upper side: the interval is one-sided.
                s["%s_%s_%d_onesided" % (m, par, LEVEL[a])] = sum(
                    1 for iv in ivs if iv[1] is None or iv[3]) / R
    for m in ("percentile", "calibrated"):
        s["reject_" + m] = sum(1 for r in ok if r["p"][m] < 0.05) / R
    s["seconds"] = sum(r["seconds"] for r in ok) / R
    return s


def se(c, n):
    return math.sqrt(max(c * (1 - c), 0.0) / n) if n else float("nan")


def label(p):
    return "m%d n=%d tau=%g th0=%g th1=%g%s" % (p["model"], p["n"], p["tau"], p["theta0"],
                                                p["theta1"], " (indep)" if p["sim"] == "indep"
                                                else "")


def write_tables(out, summaries, meta):
    tsv = os.path.join(out, "calibration.tsv")
    cols = ["point", "method", "fits"] + ["%s_%d" % (par, LEVEL[a]) for par in PARAMS
                                          for a in ALPHAS] \
        + ["%s_%d_bounded" % (par, 95) for par in PARAMS] \
        + ["%s_%d_nbounded" % (par, 95) for par in PARAMS] \
        + ["%s_95_lower_holds" % par for par in PARAMS] \
        + ["%s_95_upper_unbounded" % par for par in PARAMS] + ["reject05", "seconds_per_fit"]
    with open(tsv, "w") as f:
        f.write("\t".join(cols) + "\n")
        for s in summaries:
            for m in s.get("methods", METHODS):
                vals = [label(s["point"]), m, str(s["fits"])]
                vals += ["%.3f" % s["%s_%s_%d" % (m, par, LEVEL[a])] for par in PARAMS
                         for a in ALPHAS]
                vals += ["%.3f" % s["%s_%s_95_bounded" % (m, par)] for par in PARAMS]
                vals += ["%d" % s["%s_%s_95_nbounded" % (m, par)] for par in PARAMS]
                vals += ["%.3f" % (1 - s["%s_%s_95_below" % (m, par)]) for par in PARAMS]
                vals += ["%.3f" % s["%s_%s_95_onesided" % (m, par)] for par in PARAMS]
                rej = s.get("reject_" + m)
                vals += ["%.3f" % rej if rej is not None else "NA", "%.1f" % s["seconds"]]
                f.write("\t".join(vals) + "\n")
    L = ["# Calibrated intervals (--calibrate) against the percentile ones", ""]
    L.append("- Date: %s; commit `%s`" % (meta["date"], meta["commit"]))
    L.append("- R = %d data sets per point, B = %d replicates per fit, %d inner replicates per "
             "replicate, fits %s; 300 sites, model 2 (60 sites at rate 10, 240 at rate 1), "
             "transition share 0.95" % (meta["replicates"], meta["bootstraps"], meta["inner"],
                                         "with --refine (--calibrate turns it on)"))
    L.append("- Every method comes from the same run of each data set (the BC and basic "
             "intervals are computed from its replicates by calibration.py)")
    L.append("- Wall time %.0f s, CPU time of the programs %.0f s" % (meta["wall"], meta["cpu"]))
    L.append("")
    L.append("95% coverage (share of data sets whose interval holds the true value) +- its "
             "Monte-Carlo SE sqrt(c(1-c)/R); a side the data do not bound (null, or a percentile "
             "bound at the search's floor, reach or the refine cap) holds every value on its "
             "side. \"bounded only\": coverage among the intervals with both sides bounded "
             "(their number in brackets). Rejections: share of P < 0.05.")
    L.append("")
    L.append("| point | method | tau 95 | theta0 95 | theta1 95 | tau bounded only | "
             "theta0 bounded only | theta1 bounded only | tau 90/99 | theta0 90/99 | "
             "theta1 90/99 | theta1 95 lower holds | theta1 95 upper unbounded | P < 0.05 |")
    L.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for s in summaries:
        R = s["fits"]
        for m in s.get("methods", METHODS):
            cells = [label(s["point"]), m]
            for par in PARAMS:
                c = s["%s_%s_95" % (m, par)]
                cells.append("%.1f +- %.1f" % (100 * c, 100 * se(c, R)))
            for par in PARAMS:
                cb = s["%s_%s_95_bounded" % (m, par)]
                nb = s["%s_%s_95_nbounded" % (m, par)]
                cells.append("NA (0)" if nb == 0 else "%.1f (%d)" % (100 * cb, nb))
            for par in PARAMS:
                cells.append("%.0f/%.0f" % (100 * s["%s_%s_90" % (m, par)],
                                            100 * s["%s_%s_99" % (m, par)]))
            hold = 1 - s["%s_theta1_95_below" % m]
            cells.append("%.1f +- %.1f" % (100 * hold, 100 * se(hold, R)))
            cells.append("%.0f" % (100 * s["%s_theta1_95_onesided" % m]))
            rej = s.get("reject_" + m)
            cells.append("%.1f +- %.1f" % (100 * rej, 100 * se(rej, R)) if rej is not None
                         else "-")
            L.append("| " + " | ".join(cells) + " |")
    L.append("")
    L.append("taufit's calibrated numbers agree with the re-derivation from the dumped counts "
             "in %s of %s fits." % (sum(s["agree"] for s in summaries),
                                    sum(s["fits"] for s in summaries)))
    L.append("")
    L.append("Mean seconds per fit (wall, %d fits at once): %s." % (meta["jobs"], ", ".join(
        "%s %.1f" % (label(s["point"]), s["seconds"]) for s in summaries)))
    with open(os.path.join(out, "calibration.md"), "w") as f:
        f.write("\n".join(L) + "\n")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--points", default="tau2,tau5,tau2_indep,tau5_indep",
                    help="comma-separated names of POINTS")
    ap.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    ap.add_argument("--out", default=os.path.join(os.path.dirname(HERE), "out",
                                                  "verification-calibration"))
    ap.add_argument("--replicates", type=int, default=100)
    ap.add_argument("--bootstraps", type=int, default=100)
    ap.add_argument("--inner", type=int, default=20)
    ap.add_argument("--refine", action="store_true")
    # The test inversion is retired from taufit (it refuses the option and names abcfit);
    # its published figures stay in results/calibration.md.
    ap.add_argument("--method", choices=("double",), default="double",
                    help="taufit's --calibrate-method (the test inversion is retired: "
                    "abcfit --validate measures the coverage of intervals that hold)")
    ap.add_argument("--simulations", type=int, default=99, help=argparse.SUPPRESS)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--seed", type=int, default=20261215)
    ap.add_argument("--timeout", type=float, default=1800)
    ap.add_argument("--publish", metavar="DIR")
    ap.add_argument("--fresh", action="store_true")
    ap.add_argument("--check", action="store_true",
                    help="exit 1 when a bound of CHECK is broken (the CI test)")
    a = ap.parse_args(argv)
    out = os.path.abspath(a.out)
    if a.fresh and os.path.isdir(out):
        shutil.rmtree(out)
    for sub in ("data", "fits", "work"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    progs = verify.Programs(os.path.abspath(a.build))
    tables = os.path.join(out, "tables")
    verify.make_tables(progs, tables)
    settings = dict(taufit=progs.taufit, tables=tables, scratch=os.path.join(out, "work"),
                    bootstraps=a.bootstraps, inner=a.inner, refine=a.refine, threads=1,
                    seed=a.seed, timeout=a.timeout, method=a.method,
                    simulations=a.simulations)
    names = a.points.split(",")
    points = [POINTS[n] for n in names]
    started = time.time()
    import resource
    cpu0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    jobs = []
    fits = {}
    tag = "B%d_M%d_%s" % (a.bootstraps, a.inner, "refine" if a.refine else "search")
    if a.method == "inversion":
        tag += "_inv%d" % a.simulations
    for p in points:
        k = verify.key_of(p)
        data = verify.simulate_point(progs, p, a.replicates, a.seed,
                                     os.path.join(out, "data", k + ".tsv"),
                                     os.path.join(out, "work"))
        path = os.path.join(out, "fits", "%s__%s.jsonl" % (k, tag))
        have = {}
        if os.path.exists(path):
            with open(path) as f:
                for line in f:
                    try:
                        r = json.loads(line)
                    except ValueError:
                        continue
                    have[r["index"]] = r
        fits[k] = have
        for i in range(a.replicates):
            if i in have:
                continue
            ds = data[i]
            if ds["lost"] or len(ds["counts"]) > 99:
                continue
            jobs.append(((p, i, ds["counts"], settings), path, k))
    jobs.sort(key=lambda j: (j[0][1], j[2]))
    print("calibration: %d fits to run" % len(jobs), flush=True)
    done = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        futures = {pool.submit(fit_one, j[0]): j for j in jobs}
        for fut in concurrent.futures.as_completed(futures):
            _, path, k = futures[fut]
            row = fut.result()
            with open(path, "a") as f:
                f.write(json.dumps(row) + "\n")
            fits[k][row["index"]] = row
            done += 1
            if done % 20 == 0 or done == len(jobs):
                print("calibration: %d/%d fits, %.0f s" % (done, len(jobs), time.time() - started),
                      flush=True)
    cpu1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    meta_path = os.path.join(out, "run_%s.json" % tag)
    meta = {}
    if os.path.exists(meta_path):
        with open(meta_path) as f:
            meta = json.load(f)
    meta = dict(replicates=a.replicates, bootstraps=a.bootstraps, inner=a.inner,
                refine=a.refine, jobs=a.jobs, commit=verify.git_commit(),
                date=time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
                wall=meta.get("wall", 0.0) + time.time() - started,
                cpu=meta.get("cpu", 0.0) + cpu1.ru_utime + cpu1.ru_stime - cpu0.ru_utime
                - cpu0.ru_stime)
    with open(meta_path, "w") as f:
        json.dump(meta, f)
    summaries = [summarise(p, [r for i, r in fits[verify.key_of(p)].items()
                               if i < a.replicates]) for p in points]
    write_tables(out, summaries, meta)
    print("calibration: results in %s (calibration.md, calibration.tsv)" % out)
    if a.publish:
        os.makedirs(a.publish, exist_ok=True)
        for name in ("calibration.md", "calibration.tsv"):
            shutil.copy(os.path.join(out, name), os.path.join(a.publish, name))
    if a.check:
        bad = check(summaries, a.replicates)
        for b in bad:
            print("calibration: FAILED " + b)
        if bad:
            return 1
        print("calibration: every bound holds")
    return 0


def check(summaries, replicates):
    """The CI check (see verification/README.md): every data set fitted, and
    taufit's calibrated bounds and P-value equal to the re-derivation from its
    dumped counts (a bound moved by 10% or a P-value reversed fails it)."""
    bad = []
    for s in summaries:
        if s["fits"] < replicates:
            bad.append("%s: %d of %d fits failed" % (label(s["point"]), replicates - s["fits"],
                                                     replicates))
        if s["fits"] == 0:
            continue
        if s["agree"] != s["fits"]:
            bad.append("%s: %d of %d fits differ from the re-derivation"
                       % (label(s["point"]), s["fits"] - s["agree"], s["fits"]))
    return bad


if __name__ == "__main__":
    sys.exit(main())
