#!/usr/bin/python3
"""workflow/scripts/summarize.py: the bootstrap's share of attempts dropped
and the selection flag in every table, and the calibrated P-value and bounds
only when a fit has them (NA for a side the data do not bound).

    test_summary_columns.py WORKFLOW_SCRIPTS_DIR FIXTURE_JSON

FIXTURE_JSON (tests/data/scripts/calibrated_run.json) is a document made by
hand with a calibrated section; the expected values are read off it here.
"""
import copy
import csv
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = os.path.abspath(sys.argv.pop(1))
FIXTURE = os.path.abspath(sys.argv.pop(1))

STATS = "sequences\t31\nsites_used\t357\nsegregating_sites\t22\n"


def summary(docs):
    """Rows of summarize.py over the documents (sample s<i>, model m)."""
    with tempfile.TemporaryDirectory(prefix="summary_columns_") as work:
        stats = os.path.join(work, "stats.xl")
        with open(stats, "w", encoding="utf-8") as f:
            f.write(STATS)
        args = [sys.executable, os.path.join(SCRIPTS, "summarize.py"), "--output",
                os.path.join(work, "summary.tsv")]
        for i, doc in enumerate(docs):
            path = os.path.join(work, f"fit{i}.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(doc, f)
            args += ["--run", f"s{i}", "m", path, stats]
        subprocess.run(args, check=True, timeout=120)
        with open(os.path.join(work, "summary.tsv"), encoding="utf-8") as f:
            return list(csv.DictReader(f, delimiter="\t"))


def fixture():
    with open(FIXTURE, encoding="utf-8") as f:
        return json.load(f)


def without_calibrated(doc, not_converged):
    doc = copy.deepcopy(doc)
    boot = doc["bootstrap"]
    del boot["calibrated"]
    boot["refits_not_converged"] = not_converged
    boot["attempts"] = boot["accepted"] + not_converged
    boot["dropped_share"] = not_converged / boot["attempts"]
    return doc


class Columns(unittest.TestCase):
    def test_calibrated_columns_when_a_fit_has_them(self):
        doc = fixture()
        rows = summary([doc, without_calibrated(doc, 3)])
        cal = doc["bootstrap"]["calibrated"]
        first, second = rows
        self.assertAlmostEqual(float(first["replicates_dropped_share"]), 91 / 191, places=12)
        self.assertEqual(first["replicates_selection"], "1")
        self.assertAlmostEqual(float(second["replicates_dropped_share"]), 3 / 103, places=12)
        self.assertEqual(second["replicates_selection"], "0")
        self.assertEqual(float(first["calibrated_p_value"]), cal["p_value"])
        for block, level in zip(cal["intervals"], (99, 95, 90)):
            for name in ("tau", "theta0", "theta1"):
                for side, key in (("lo", "lower"), ("hi", "upper")):
                    value = block[name][key]
                    cell = first[f"{name}_cal_{side}{level}"]
                    self.assertEqual(cell, "NA" if value is None else repr(float(value)),
                                     (name, side, level))
                    # The fit without them: NA throughout.
                    self.assertEqual(second[f"{name}_cal_{side}{level}"], "NA")
        self.assertEqual(second["calibrated_p_value"], "NA")

    def test_no_calibrated_columns_without_them(self):
        doc = without_calibrated(fixture(), 0)
        doc["bootstrap"].pop("dropped_share")  # a document of an earlier taufit
        rows = summary([doc])
        self.assertNotIn("calibrated_p_value", rows[0])
        self.assertFalse([c for c in rows[0] if "_cal_" in c])
        self.assertEqual(rows[0]["replicates_dropped_share"], "0.0")
        self.assertEqual(rows[0]["replicates_selection"], "0")
        self.assertEqual(rows[0]["replicates_accepted"], "100")

    def test_no_bootstrap(self):
        doc = fixture()
        doc["bootstrap"] = None
        rows = summary([doc])
        self.assertEqual(rows[0]["replicates_dropped_share"], "NA")
        self.assertEqual(rows[0]["replicates_selection"], "NA")



def described(doc, fit_names):
    """doc with a demography key whose fit has the parameters fit_names (the
    Rogers-Harpending fit the sudden expansion's)."""
    doc = copy.deepcopy(doc)
    listed = lambda names: [{"name": n, "label": n, "unit": "2Nu", "symbol": n} for n in names]
    doc["demography"] = {"fit": {"name": "demographic", "description": "", "parameters": listed(fit_names)},
                         "rogers_harpending": {"name": "demographic", "description": "",
                                               "parameters": listed(["tau", "theta0", "theta1"])}}
    return doc


class Parameters(unittest.TestCase):
    def test_the_documents_parameters_fill_the_columns(self):
        # The same document with its parameters listed as taufit lists them:
        # the same row; listed without tau: tau's estimate and bounds NA (the
        # columns come from the list, not from names written by hand).
        doc = fixture()
        plain, listed, no_tau = summary([doc, described(doc, ["tau", "theta0", "theta1"]),
                                         described(doc, ["theta0", "theta1"])])
        self.assertEqual(dict(plain, sample="s1"), listed)
        self.assertEqual(no_tau["tau"], "NA")
        self.assertEqual(no_tau["tau_lo95"], "NA")
        self.assertEqual(no_tau["theta0"], plain["theta0"])
        self.assertNotEqual(plain["tau"], "NA")
        self.assertNotEqual(plain["tau_lo95"], "NA")

if __name__ == "__main__":
    unittest.main()
