#!/usr/bin/python3
"""scripts/plot-structure: the order of the groups (average-linkage
clustering of the pairwise Phi_ST), the same from the table and from the
--json document, the cells marked ns, and the refusals.

    test_plot_structure.py PLOT_SCRIPT

Tables made by hand.  The figure's text is read back from the SVG file,
where matplotlib writes each text it draws as a comment.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

try:
    import matplotlib  # noqa: F401  (plot-structure needs it)
except ImportError as e:
    print("skipped: {} (install python3-matplotlib)".format(e), file=sys.stderr)
    sys.exit(77)

PLOT = os.path.abspath(sys.argv.pop(1))
HEADER = ("group_1\tgroup_2\tsequences_1\tsequences_2\tphi_st\tp_value\tmean_between\t"
          "mean_within_1\tmean_within_2\tcorrected_between\n")


def table(pairs):
    return HEADER + "".join("{}\t{}\t5\t5\t{}\t{}\t1\t1\t1\t0\n".format(a, b, f, p)
                            for a, b, f, p in pairs)


def run(text, name="pairs.tsv", out="map.svg", extra=()):
    with tempfile.TemporaryDirectory(prefix="plot_structure_") as work:
        path = os.path.join(work, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        target = os.path.join(work, out)
        r = subprocess.run([sys.executable, PLOT, *extra, path, target], capture_output=True,
                           text=True)
        drawn = ""
        if os.path.exists(target) and out.endswith(".svg"):
            with open(target, encoding="utf-8") as f:
                drawn = f.read()
        return r, drawn


# Two clear clusters: A with C (0.05), B with D (0.1).
CLUSTERS = [("A", "B", 0.5, 0.001), ("A", "C", 0.05, 0.2), ("A", "D", 0.5, 0.001),
            ("B", "C", 0.5, 0.001), ("B", "D", 0.1, 0.01), ("C", "D", 0.5, 0.001)]
# Average linkage: after X-Y (0.1), W is at (0.3 + 0.3) / 2 = 0.3 from them and
# Z at (0.2 + 0.5) / 2 = 0.35, so W joins first (single linkage would take Z,
# at 0.2).
AVERAGE = [("X", "Y", 0.1, 0.01), ("X", "Z", 0.2, 0.01), ("Y", "Z", 0.5, 0.01),
           ("X", "W", 0.3, 0.01), ("Y", "W", 0.3, 0.01), ("Z", "W", 0.32, 0.01)]


class PlotStructure(unittest.TestCase):
    def test_clusters_are_adjacent(self):
        r, drawn = run(table(CLUSTERS))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("order: A C B D\n", r.stdout)
        # A-C (P 0.2) is not significant at 0.05; the others are.
        # The two cells of A-C, drawn in the map's order, each with its value.
        self.assertEqual(drawn.count("<!-- ns -->"), 2)
        texts = re.findall(r"<!-- (.*?) -->", drawn)
        self.assertEqual([texts[k - 1] for k, t in enumerate(texts) if t == "ns"], ["0.05", "0.05"])

    def test_average_linkage(self):
        r, _ = run(table(AVERAGE))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("order: X Y W Z\n", r.stdout)

    def test_json_document_gives_the_same_order(self):
        doc = {"format": "mismatch-result", "structure": {"pairwise": [
            {"group_1": a, "group_2": b, "phi_st": f, "p_value": p} for a, b, f, p in AVERAGE]}}
        r, _ = run(json.dumps(doc), name="run.json", out="map.png")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("order: X Y W Z\n", r.stdout)

    def test_refusals(self):
        cases = [
            (table(CLUSTERS[:-1]), "pairs.tsv", "map.svg", "the table lacks some pairs of its 4 groups"),
            ("a\tb\n1\t2\n", "pairs.tsv", "map.svg", "expected a table with the columns"),
            (table(CLUSTERS), "pairs.tsv", "map.jpg", "the output's extension must be one of"),
            (json.dumps({"samples": []}), "run.json", "map.svg", "no structure.pairwise section"),
        ]
        for text, name, out, message in cases:
            with self.subTest(message=message):
                r, _ = run(text, name=name, out=out)
                self.assertEqual(r.returncode, 1)
                self.assertIn("plot-structure: ", r.stderr)
                self.assertIn(message, r.stderr)


if __name__ == "__main__":
    unittest.main()
