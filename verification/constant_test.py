#!/usr/bin/python3
"""Does taufit's test against constant size (--expansion LIST with constant)
reject at most its level under constant size, and most data sets from a clear
expansion?

Data sets come from the independent coalescent of coalescent.py (not from
taufit's simulator): n sequences of 300 sites under the two-rate model of
verify.py, either of constant size theta or after a sudden expansion.  Each is
fitted by taufit --expansion demographic,exponential,constant with B bootstrap
replicates; the share of P < 0.05 of each expansion model's test against
constant size (the sudden and the exponential growth) is given with its
Monte-Carlo standard error.

    verification/constant_test.py [--build DIR] [--datasets R] [--bootstraps B]
                                  [--jobs J] [--check]

--check: exit status 1 when a model's rejection rate under constant size
exceeds 8% by more than two standard errors, or its rate under the expansion
is below one half.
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

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import coalescent  # noqa: E402
import verify  # noqa: E402

# (label, n, tau, theta0, theta1): constant size theta0 = theta1, and a clear
# expansion (a hundredfold growth 6 units ago).
SCENARIOS = [("constant", 30, 1.0, 6.0, 6.0), ("expansion", 30, 6.0, 0.5, 50.0)]
# The models tested against constant size, in the order of the list.
MODELS = ["demographic", "exponential"]


def one(job):
    label, n, tau, theta0, theta1, index, settings = job
    rng = np.random.default_rng([20270103, 0 if label == "constant" else 1, index])
    counts, _ = coalescent.simulate(2, n, verify.SITES, tau, theta0, theta1, rng,
                                    m1=verify.M1, r=verify.RATE_RATIO, ts=verify.TRANSITION)
    counts = list(np.trim_zeros(np.asarray(counts), "b"))
    d = tempfile.mkdtemp(dir=settings["scratch"])
    try:
        with open(os.path.join(d, "d.txt"), "w") as f:
            f.write(verify.input_text({"model": 2}, counts))
        for name in os.listdir(settings["tables"]):
            if name.endswith(".txt"):
                os.symlink(os.path.join(settings["tables"], name), os.path.join(d, name))
        cmd = [settings["taufit"], "--seed", str(1000 + index), "--threads", "1", "--expansion",
               ",".join(MODELS + ["constant"]), "--json", "d.json", "d.txt", str(settings["bootstraps"]),
               "2", repr(verify.TRANSITION)]
        subprocess.run(cmd, cwd=d, stdin=subprocess.DEVNULL, capture_output=True, check=True,
                       timeout=1800)
        with open(os.path.join(d, "d.json")) as f:
            doc = json.load(f)
        models = doc["expansion_comparison"]["models"]
        return label, {m["model"]: m["against_constant"]["p_value"] for m in models
                       if m["model"] in MODELS}
    except (OSError, ValueError, KeyError, TypeError, subprocess.SubprocessError):
        return label, None
    finally:
        shutil.rmtree(d, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--datasets", type=int, default=100)
    ap.add_argument("--bootstraps", type=int, default=100)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--check", action="store_true")
    a = ap.parse_args()
    progs = verify.Programs(os.path.abspath(a.build))
    with tempfile.TemporaryDirectory() as scratch:
        tables = os.path.join(scratch, "tables")
        verify.make_tables(progs, tables)
        settings = dict(taufit=progs.taufit, tables=tables, scratch=scratch,
                        bootstraps=a.bootstraps)
        jobs = [(label, n, tau, t0, t1, i, settings)
                for (label, n, tau, t0, t1) in SCENARIOS for i in range(a.datasets)]
        with concurrent.futures.ProcessPoolExecutor(a.jobs) as pool:
            results = list(pool.map(one, jobs))
    ok = True
    print("scenario\tn\ttau\ttheta0\ttheta1\tmodel\tdata sets\tfailed\tP < 0.05\trate\tMC s.e.")
    for (label, n, tau, t0, t1) in SCENARIOS:
        for model in MODELS:
            ps = [p[model] for (l, p) in results if l == label and p is not None]
            failed = sum(1 for (l, p) in results if l == label and p is None)
            k = sum(1 for p in ps if p < 0.05)
            rate = k / len(ps) if ps else float("nan")
            se = math.sqrt(rate * (1 - rate) / len(ps)) if ps else float("nan")
            print("%s\t%d\t%g\t%g\t%g\t%s\t%d\t%d\t%d\t%.3f\t%.3f"
                  % (label, n, tau, t0, t1, model, len(ps), failed, k, rate, se))
            if label == "constant" and not (rate <= 0.08 + 2 * max(se, 0.01)):
                ok = False
            if label == "expansion" and not (rate >= 0.5):
                ok = False
            if failed:
                ok = False
    if a.check and not ok:
        sys.exit(1)


if __name__ == "__main__":
    main()
