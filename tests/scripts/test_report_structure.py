#!/usr/bin/python3
"""scripts/report with a mismatch --amova document: the page's AMOVA section
(the table, the Phi statistics, the pairwise matrix with Phi_ST below and P
above the diagonal, names escaped) and the study table's AMOVA table with
its Phi statistics.

    test_report_structure.py REPORT_SCRIPT

The document is made by hand.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

try:
    import jinja2  # noqa: F401
    import matplotlib  # noqa: F401
except ImportError as e:
    print("skipped: {} (install python3-jinja2 and python3-matplotlib)".format(e), file=sys.stderr)
    sys.exit(77)

REPORT = os.path.abspath(sys.argv.pop(1))

DOC = {
    "format": "mismatch-result", "format_version": 1,
    "program": {"name": "mismatch", "version": "0"}, "alignment": "a.fasta",
    "gaps": "missing", "deletion": "pairwise", "samples": [],
    "structure": {
        "distance": "differences", "deletion": "pairwise", "sequences": 9, "permutations": 99,
        "seed": 4,
        "groups": [{"name": "north", "sequences": 3, "region": None},
                   {"name": "<b>south</b>", "sequences": 3, "region": None},
                   {"name": "east", "sequences": 3, "region": None}],
        "amova": {
            "levels": 2,
            "components": [
                {"source": "among groups", "df": 2, "sum_of_squares": 12.5, "mean_square": 6.25,
                 "variance_component": 1.75, "percent": 43.75, "p_value": 0.03},
                {"source": "within groups", "df": 6, "sum_of_squares": 13.5, "mean_square": 2.25,
                 "variance_component": 2.25, "percent": 56.25, "p_value": 0.97},
                {"source": "total", "df": 8, "sum_of_squares": 26, "mean_square": 3.25,
                 "variance_component": 4, "percent": 100, "p_value": None}],
            "phi": [{"name": "Phi_ST", "value": 0.4375, "p_value": 0.03}],
            "permutation_notes": ["sequences permuted among groups"]},
        "pairwise": [
            {"group_1": "north", "group_2": "<b>south</b>", "phi_st": 0.125, "p_value": 0.25,
             "mean_between": 3, "mean_within_1": 2, "mean_within_2": 2, "corrected_between": 1},
            {"group_1": "north", "group_2": "east", "phi_st": 0.5, "p_value": 0.01,
             "mean_between": 5, "mean_within_1": 2, "mean_within_2": 2, "corrected_between": 3},
            {"group_1": "<b>south</b>", "group_2": "east", "phi_st": 0.375, "p_value": 0.02,
             "mean_between": 4, "mean_within_1": 2, "mean_within_2": 2, "corrected_between": 2}]}}


class ReportStructure(unittest.TestCase):
    def run_report(self, doc, option="--mismatch"):
        with tempfile.TemporaryDirectory(prefix="report_structure_") as work:
            path = os.path.join(work, "m.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(doc, f)
            page = os.path.join(work, "page.html")
            r = subprocess.run([sys.executable, REPORT, "-o", page, "--table",
                                os.path.join(work, "t"), option, path],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(page, encoding="utf-8") as f:
                html = f.read()
            with open(os.path.join(work, "t.md"), encoding="utf-8") as f:
                md = f.read()
            return html, md

    def test_page_section(self):
        html, md = self.run_report(DOC)
        self.assertIn("Differences between groups: AMOVA", html)
        self.assertIn("<tr><td class=\"name\">among groups</td><td>2</td><td>12.5</td><td>1.75</td>"
                      "<td>43.75</td><td>0.03</td></tr>", html)
        self.assertIn("Phi_ST = 0.4375 (P 0.03)", html)
        self.assertNotIn("<b>south</b>", html)
        self.assertIn("&lt;b&gt;south&lt;/b&gt;", html)
        # Rows of the matrix: Phi_ST below the diagonal, P above.
        rows = re.findall(r"<tr><td class=\"name\">([^<]*(?:&[^<]*)?)</td>((?:<td>[^<]*</td>){3})</tr>",
                          html)
        cells = {name: re.findall(r"<td>([^<]*)</td>", rest) for name, rest in rows}
        self.assertEqual(cells["north"], ["-", "0.25", "0.01"])
        self.assertEqual(cells["&lt;b&gt;south&lt;/b&gt;"], ["0.125", "-", "0.02"])
        self.assertEqual(cells["east"], ["0.5", "0.375", "-"])
        # The study table's AMOVA table and its Phi statistic.
        self.assertIn("| among groups | 2 | 12.5 |", md)
        self.assertIn("Phi_ST = 0.4375 (P = 0.03)", md)

    def test_structure_option_reports_the_amova_alone(self):
        doc = dict(DOC, samples=[{"name": "m_north", "group": "north", "sequences": 3,
                                  "sites_used": 10, "statistics": {}, "neutrality": {}}])
        html, md = self.run_report(doc, "--mismatch")
        self.assertIn("m_north", html)
        html, md = self.run_report(doc, "--structure")
        self.assertNotIn("m_north", html)
        self.assertIn("Phi_ST = 0.4375 (P 0.03)", html)
        self.assertIn("Phi_ST = 0.4375 (P = 0.03)", md)

    def test_no_section_without_amova(self):
        doc = dict(DOC)
        del doc["structure"]
        html, _ = self.run_report(doc)
        self.assertNotIn("AMOVA", html)


if __name__ == "__main__":
    unittest.main()
