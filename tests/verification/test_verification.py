#!/usr/bin/python3
"""Tests of the verification's own parts: the result-file reader, the coverage
arithmetic, the independent coalescent against the expected coalescence time,
and the data-set program against the independent coalescent.

Run by ctest with SIMULATE_DATASETS naming the data-set program."""

import math
import os
import subprocess
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "..", "verification"))
import coalescent  # noqa: E402
import verify  # noqa: E402
import calibration  # noqa: E402

PROGRAM = os.environ.get("SIMULATE_DATASETS", "")

# A result file cut down to the sections the reader uses; the numbers are
# made up so that every value is distinct.
RESULT_FILE = """We used the 2-rate model
Estimated parameters:
\tTau=\t4.5
\tTheta_0=\t0.25
\tTheta=\t33.5



 Comparing observed and average of simulated distributions

#Diff \t Observed \t Simulated\t Model Freq.
0\t0.1\t0.1\t0.1


Confidence intervals (Percentile method):\t alpha=\t0.01

Variable: \t Est. val \t Low. bound \t Up. bound
Tau\t4.5\t1.01\t9.01
theta\t33.5\t10.01\t4000.01
theta0\t0.25\t1e-07\t3.01
theta/theta0\t134\t3\t5e+10
Mean No. of pairwise diff.\t4\t2\t6
No. pol. sites\t40\t30\t60
y[1]\t0.1\t0\t0.2


Confidence intervals (Percentile method):\t alpha=\t0.05

Variable: \t Est. val \t Low. bound \t Up. bound
Tau\t4.5\t2.05\t8.05
theta\t33.5\t12.05\t3000.05
theta0\t0.25\t2e-07\t2.05
theta/theta0\t134\t3\t5e+10
Mean No. of pairwise diff.\t4\t2\t6
No. pol. sites\t40\t30\t60
y[1]\t0.1\t0\t0.2


Confidence intervals (Percentile method):\t alpha=\t0.1

Variable: \t Est. val \t Low. bound \t Up. bound
Tau\t4.5\t3.1\t7.1
theta\t33.5\t14.1\t2000.1
theta0\t0.25\t3e-07\t1.1
theta/theta0\t134\t3\t5e+10
Mean No. of pairwise diff.\t4\t2\t6
No. pol. sites\t40\t30\t60
y[1]\t0.1\t0\t0.2

Distribution of polymorphic sites

30\t0.5
31\t0.5


Test that data follows the model:
P=0.035

After estimation: With Rogers an Harpendings model
\t Tau:\t4
"""


# The run report that taufit appends with --seed, cut down to the lines the
# reader uses and a few it must pass over.
RUN_REPORT = """
Run report
seed:\t7\tgiven by --seed
model fit:\tnot converged\tstopped at its step limit: the estimates are where the search stopped, not a minimum of the SSD
model fit steps:\t900
Rogers-Harpending fit:\tconverged
raggedness index:\t0.0123
bootstrap replicates requested:\t100
bootstrap replicates accepted:\t100
bootstrap attempts:\t131
bootstrap refits dropped for non-convergence:\t31
tau replicates at the search's reach:\t0\trefitted values at or above 4505; the search cannot go beyond 4550
theta1 replicates at the search's reach:\t12\trefitted values at or above 4505; the search cannot go beyond 4550
theta1 upper bound at alpha 0.01:\tset by the search, not by the data
theta1 upper bound at alpha 0.05:\tset by the search, not by the data
raggedness P-value:\t0.42\tshare of replicates with r at least 0.0123
"""


class ResultFileReader(unittest.TestCase):
    def test_run_report(self):
        row = verify.parse_result_file(RESULT_FILE + RUN_REPORT)
        self.assertEqual(row["main_converged"], 0)
        self.assertEqual((row["attempts"], row["dropped"], row["theta1_at_reach"]), (131, 31, 12))
        self.assertEqual(row["p_ragged"], 0.42)
        self.assertEqual(row["bounds_by_search"], "theta1_up99,theta1_up95")
        self.assertEqual(row["p"], 0.035)
        converged = RUN_REPORT.replace("model fit:\tnot converged", "model fit:\tconverged")
        no_test = converged.replace("raggedness P-value:\t0.42", "raggedness P-value:\tnone")
        row = verify.parse_result_file(RESULT_FILE + no_test)
        self.assertEqual(row["main_converged"], 1)
        self.assertNotIn("p_ragged", row)
        # A search that stopped on its step sizes short of a minimum ended
        # before its step limit all the same.
        short = RUN_REPORT.replace("model fit:\tnot converged", "model fit:\tnot at a minimum")
        self.assertEqual(verify.parse_result_file(RESULT_FILE + short)["main_converged"], 1)


    def test_estimates_intervals_and_p(self):
        row = verify.parse_result_file(RESULT_FILE)
        self.assertEqual((row["tau"], row["theta0"], row["theta1"]), (4.5, 0.25, 33.5))
        expected = {99: ("1.01", "9.01", "10.01", "4000.01", "1e-07", "3.01"),
                    95: ("2.05", "8.05", "12.05", "3000.05", "2e-07", "2.05"),
                    90: ("3.1", "7.1", "14.1", "2000.1", "3e-07", "1.1")}
        for level, (tl, tu, hl, hu, zl, zu) in expected.items():
            self.assertEqual(row["tau_lo%d" % level], float(tl))
            self.assertEqual(row["tau_up%d" % level], float(tu))
            self.assertEqual(row["theta1_lo%d" % level], float(hl))
            self.assertEqual(row["theta1_up%d" % level], float(hu))
            self.assertEqual(row["theta0_lo%d" % level], float(zl))
            self.assertEqual(row["theta0_up%d" % level], float(zu))
        self.assertEqual(row["p"], 0.035)
        self.assertNotIn("p_ragged", row)

    def test_file_without_estimates_is_refused(self):
        with self.assertRaises(ValueError):
            verify.parse_result_file("After estimation: With Rogers an Harpendings model\n")


class Coverage(unittest.TestCase):
    def test_shares_bias_and_rmse(self):
        p = verify.point(2, 30, 5.0, 0.5, 20.0)
        # tau intervals (same at every level): covers, bound equal to the
        # true value (covers), true value below, true value above.
        intervals = [(4, 6), (5, 7), (6, 8), (1, 3)]
        estimates = [5.0, 6.0, 7.0, 2.0]
        rows = {}
        for i, ((lo, up), est) in enumerate(zip(intervals, estimates)):
            r = {c: "NA" for c in verify.FIT_COLUMNS}
            r.update(index=str(i), status="ok", tau=str(est), theta0="0.5", theta1="20",
                     p=str([0.01, 0.2, 0.04, 0.9][i]), main_converged="1", seconds="1")
            for lev in verify.LEVELS:
                r["tau_lo%d" % lev], r["tau_up%d" % lev] = str(lo), str(up)
                for par in ("theta0", "theta1"):
                    r["%s_lo%d" % (par, lev)], r["%s_up%d" % (par, lev)] = "0", "1000"
            rows[i] = r
        rows[4] = dict(rows[0], index="4", status="timeout")
        s = verify.summarise(p, "search", rows)
        self.assertEqual((s["fits"], s["failed"]), (4, 1))
        self.assertEqual(s["tau_cov95"], 0.5)
        self.assertEqual(s["tau_below95"], 0.25)
        self.assertEqual(s["tau_above95"], 0.25)
        self.assertAlmostEqual(s["tau_bias"], (0 + 1 + 2 - 3) / 4.0)
        self.assertAlmostEqual(s["tau_rmse"], math.sqrt((0 + 1 + 4 + 9) / 4.0))
        self.assertEqual(s["reject05"], 0.5)
        self.assertEqual(s["theta1_cov99"], 1.0)


def expected_coalescence_time(tau, theta0, theta1):
    # A pair coalesces at rate 1/theta1 before tau and 1/theta0 after:
    # E[T] = theta1 (1 - exp(-tau/theta1)) + exp(-tau/theta1) theta0.
    e = math.exp(-tau / theta1)
    return theta1 * (1 - e) + e * theta0


class IndependentCoalescent(unittest.TestCase):
    def test_mean_pairwise_difference_is_the_coalescence_time(self):
        # Nearly infinite sites (equal rates on 5000 sites): the mean number
        # of differences of a pair equals its mean coalescence time.
        rng = np.random.default_rng(2024)
        for tau, theta0, theta1 in ((2.0, 2.0, 20.0), (5.0, 0.5, 200.0)):
            means = []
            for _ in range(1500):
                counts, _ = coalescent.simulate(2, 2, 5000, tau, theta0, theta1, rng,
                                                m1=1, r=1.0, ts=0.5)
                means.append(float(np.argmax(counts)))  # one pair: its difference
            m = np.mean(means)
            se = np.std(means, ddof=1) / math.sqrt(len(means))
            self.assertLess(abs(m - expected_coalescence_time(tau, theta0, theta1)), 4 * se,
                            (tau, theta0, theta1, m, se))

    def test_two_rate_weights(self):
        w = coalescent.site_weights(2, 300, None, m1=60, r=10.0)
        self.assertAlmostEqual(w[0], 10.0 / 840.0)  # 60 x 10 + 240 x 1
        self.assertAlmostEqual(w[299], 1.0 / 840.0)
        self.assertAlmostEqual(w.sum(), 1.0)

    def test_counts_and_polymorphic_sites_of_known_sequences(self):
        tips = np.array([[0, 0, 0, 0], [0, 0, 1, 0], [0, 0, 1, 3]], dtype=np.int8)
        self.assertEqual(list(coalescent.mismatch_counts(tips)), [0, 2, 1])
        self.assertEqual(coalescent.polymorphic_sites(tips), 2)


def run_program(*args):
    r = subprocess.run([PROGRAM] + [str(a) for a in args], capture_output=True, text=True,
                       cwd=os.environ.get("TEST_TMPDIR", "."))
    return r


@unittest.skipUnless(os.access(PROGRAM, os.X_OK), "SIMULATE_DATASETS not set")
class DataSetProgram(unittest.TestCase):
    BASE = ["--n", 20, "--sites", 300, "--tau", 5, "--theta0", 0.5, "--theta1", 20]

    def rows(self, model, seed, count):
        extra = ["--m1", 60, "--r", 10] if model == 2 else ["--alpha", 0.5]
        r = run_program("--model", model, *self.BASE, *extra, "--seed", seed, "--count", count)
        self.assertEqual(r.returncode, 0, r.stderr)
        return [line.split("\t") for line in r.stdout.splitlines()]

    def test_counts_cover_every_pair_and_data_sets_repeat(self):
        rows = self.rows(5, 100, 4)
        self.assertEqual([int(r[0]) for r in rows], [0, 1, 2, 3])
        for r in rows:
            self.assertEqual(int(r[2]), 0)
            self.assertEqual(sum(int(c) for c in r[3].split()), 20 * 19 // 2)
        # Data set i depends on its seed value only.
        again = self.rows(5, 102, 1)
        self.assertEqual(again[0][1:], rows[2][1:])

    def test_agrees_with_the_independent_coalescent(self):
        rng = np.random.default_rng(77)
        for model in (2, 5):
            ours = self.rows(model, 1000, 800)
            mine = [coalescent.simulate(model, 20, 300, 5.0, 0.5, 20.0, rng, m1=60, r=10.0,
                                        alpha=0.5) for _ in range(800)]

            def mean_diff(counts):
                c = np.asarray(counts, dtype=float)
                return (np.arange(len(c)) * c).sum() / c.sum()

            a = np.array([mean_diff([int(x) for x in r[3].split()]) for r in ours])
            b = np.array([mean_diff(c) for c, _ in mine])
            sa = np.array([int(r[1]) for r in ours], dtype=float)
            sb = np.array([s for _, s in mine], dtype=float)
            for x, y, what in ((a, b, "mean pairwise difference"), (sa, sb, "polymorphic sites")):
                z = (x.mean() - y.mean()) / math.sqrt(x.var(ddof=1) / len(x) + y.var(ddof=1) / len(y))
                self.assertLess(abs(z), 4.0, (model, what, x.mean(), y.mean()))

    def test_bad_settings_are_refused(self):
        for args in (["--model", 3], ["--model", 2, "--m1", 300], ["--model", 5, "--alpha", "x"]):
            r = run_program(*args, *self.BASE, "--seed", 1, "--count", 1)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn("simulate_datasets:", r.stderr)


class CalibratedCheck(unittest.TestCase):
    """calibration.agrees, the check of the reduced grid: the re-derivation of
    a small dump by hand, and faults it must catch."""

    def row(self):
        # 10 replicates, tau 1 .. 10; inner 10 each, tau below the fit: b,
        # so u = 0, 0.1, ..., 0.9; worse = b; 3 of 10 replicates fit worse
        # than the data (P = 0.3).
        dump = [[float(b + 1), 0.5, 20.0 + b, 0.01, 10, b, 0, 5, 0, 5, 0, b]
                for b in range(10)]
        return dict(dump=dump, observed_worse=3, p={"calibrated": 0.4},
                    intervals={"calibrated": {}})

    def test_worked_example(self):
        r = self.row()
        rows = [dict(zip(calibration.DUMP_COLUMNS, v)) for v in r["dump"]]
        p, ref = calibration.derive_calibrated(rows, 3)
        # p_b = b / 10 <= 0.3 for b = 0 .. 3.
        self.assertAlmostEqual(p, 0.4)
        # alpha 0.1: u[floor(0.5)] = 0 -> value 1; u[floor(9.5)] = 0.9,
        # raised to 0.95 -> position floor(9.5) = 9: value 10.
        self.assertEqual(ref[0.1]["tau"], (1.0, 10.0))
        # Without the widening: 0.9 -> position 9 as well; theta0's u = 0.5
        # everywhere reads position 5 for both sides.
        _, plain = calibration.derive_calibrated(rows, 3, widen_only=False)
        self.assertEqual(plain[0.1]["theta0"], (0.5, 0.5))

    def test_faults_are_caught(self):
        r = self.row()
        rows = [dict(zip(calibration.DUMP_COLUMNS, v)) for v in r["dump"]]
        p, ref = calibration.derive_calibrated(rows, 3)
        good = {str(a): {par: [ref[a][par][0], ref[a][par][1], False, False]
                         for par in calibration.PARAMS} for a in calibration.ALPHAS}
        r["intervals"]["calibrated"] = good
        self.assertTrue(calibration.agrees(r))
        moved = dict(r, intervals={"calibrated": {a: {par: list(v) for par, v in b.items()}
                                                  for a, b in good.items()}})
        moved["intervals"]["calibrated"]["0.05"]["tau"][1] *= 1.1
        self.assertFalse(calibration.agrees(moved))
        reversed_p = dict(r, p={"calibrated": 1 - p})
        self.assertFalse(calibration.agrees(reversed_p))
        # A null side (freed by a limit) is not compared.
        freed = dict(r, intervals={"calibrated": {a: {par: list(v) for par, v in b.items()}
                                                  for a, b in good.items()}})
        freed["intervals"]["calibrated"]["0.01"]["theta1"][1] = None
        self.assertTrue(calibration.agrees(freed))


if __name__ == "__main__":
    unittest.main()
