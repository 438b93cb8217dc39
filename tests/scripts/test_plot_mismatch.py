#!/usr/bin/python3
"""scripts/plot-mismatch: the replicates accepted of those requested with the
share of attempts dropped (and a warning above 10%), and the calibrated 95%
intervals and fit test when the document has bootstrap.calibrated, a side
the data do not bound shown as "> lower" or "< upper".

    test_plot_mismatch.py PLOT_SCRIPT FIXTURE_JSON

FIXTURE_JSON (tests/data/scripts/calibrated_run.json) is a document made by
hand with a calibrated section.  The figure's text is read back from the SVG
file, where matplotlib writes each text it draws as a comment.
"""
import copy
import html
import importlib.machinery
import json
import os
import re
import subprocess
import sys
import tempfile
import types
import unittest

try:
    import matplotlib  # noqa: F401  (plot-mismatch needs it)
except ImportError as e:
    print("skipped: {} (install python3-matplotlib)".format(e), file=sys.stderr)
    sys.exit(77)

PLOT = os.path.abspath(sys.argv.pop(1))
FIXTURE = os.path.abspath(sys.argv.pop(1))

loader = importlib.machinery.SourceFileLoader("plot_mismatch", PLOT)
plot = types.ModuleType("plot_mismatch")
loader.exec_module(plot)


def fixture():
    with open(FIXTURE, encoding="utf-8") as f:
        return json.load(f)


def drawn_text(doc):
    """The texts of the SVG figure of doc, in drawing order."""
    with tempfile.TemporaryDirectory(prefix="plot_mismatch_") as work:
        path = os.path.join(work, "run.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(doc, f)
        out = os.path.join(work, "figure.svg")
        r = subprocess.run([PLOT, path, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True, timeout=300)
        if r.returncode != 0:
            raise AssertionError("plot-mismatch failed: " + r.stderr)
        with open(out, encoding="utf-8") as f:
            svg = f.read()
    return [html.unescape(t) for t in re.findall(r"<!-- (.*?) -->", svg)]


class Bounds(unittest.TestCase):
    def test_sides(self):
        cases = [
            ({"lower": 2.91, "upper": 6.37}, "[2.91, 6.37]"),
            ({"lower": 31.2, "upper": None}, "> 31.2"),
            ({"lower": None, "upper": 1.84}, "< 1.84"),
            ({"lower": None, "upper": None}, "not bounded"),
            ({"lower": 12500.0}, "> 12,500"),
            (None, "not bounded"),
        ]
        for bounds, expected in cases:
            self.assertEqual(plot.bound_text(bounds), expected, bounds)


class Replicates(unittest.TestCase):
    def boot(self, accepted, requested, not_converged, failed, share=True):
        b = {"requested": requested, "accepted": accepted,
             "attempts": accepted + not_converged + failed,
             "refits_not_converged": not_converged, "simulations_failed": failed}
        if share:
            b["dropped_share"] = (not_converged + failed) / b["attempts"]
        return b

    def test_share_and_warning(self):
        warning = "Warning: the accepted replicates are a selection (over 10% dropped)"
        cases = [
            (self.boot(100, 100, 91, 0), ["Replicates: 100 of 100 (47.6% of 191 attempts dropped)",
                                          warning]),
            # 10% exactly is not above 10%.
            (self.boot(90, 90, 9, 1), ["Replicates: 90 of 90 (10.0% of 100 attempts dropped)"]),
            (self.boot(89, 89, 11, 0), ["Replicates: 89 of 89 (11.0% of 100 attempts dropped)",
                                        warning]),
            # A document without dropped_share: the share from the counts.
            (self.boot(1000, 1000, 3, 0, share=False),
             ["Replicates: 1000 of 1000 (0.3% of 1003 attempts dropped)"]),
            # A bootstrap that gave up.
            (self.boot(2, 50, 1000, 0), ["Replicates: 2 of 50 (99.8% of 1002 attempts dropped)",
                                         warning]),
            (None, []),
        ]
        for boot, expected in cases:
            self.assertEqual(plot.replicate_lines(boot), expected, boot)


class Figure(unittest.TestCase):
    def test_calibrated_intervals_and_replicates_are_drawn(self):
        text = drawn_text(fixture())
        self.assertIn("Expansion fit, 95% percentile intervals:", text)
        self.assertIn("Calibrated 95% intervals (double bootstrap):", text)
        # The block of alpha 0.05, not 0.01 or 0.1; theta0 unbounded below,
        # theta1 above.
        self.assertIn(r"$\tau$ [2.91, 6.37]    $\theta_0$ < 1.84    $\theta_1$ > 31.2", text)
        self.assertIn("Calibrated fit test P = 0.0412", text)
        self.assertIn("Replicates: 100 of 100 (47.6% of 191 attempts dropped)", text)
        self.assertIn("Warning: the accepted replicates are a selection (over 10% dropped)", text)
        # The percentile intervals stay as they are.
        self.assertIn(r"$\tau$ = 3.28 [2.99, 5.18]    $\theta_0$ = 1.04 [1e-07, 1.62]", text)

    def test_without_calibrated_intervals(self):
        doc = fixture()
        del doc["bootstrap"]["calibrated"]
        doc["bootstrap"].update(attempts=103, refits_not_converged=3, dropped_share=3 / 103,
                                accepted_are_selection=False)
        text = drawn_text(doc)
        self.assertIn("Expansion fit, 95% intervals:", text)
        self.assertFalse([t for t in text if t.startswith("Calibrated")], text)
        self.assertIn("Replicates: 100 of 100 (2.9% of 103 attempts dropped)", text)
        self.assertFalse([t for t in text if t.startswith("Warning")], text)

    def test_null_parts_of_the_calibrated_section(self):
        doc = fixture()
        doc["bootstrap"]["calibrated"] = {"method": None, "p_value": None, "intervals": None}
        text = drawn_text(copy.deepcopy(doc))
        self.assertFalse([t for t in text if t.startswith("Calibrated")], text)
        doc["bootstrap"]["calibrated"] = {"method": "test inversion", "p_value": 0.5, "intervals": [
            {"alpha": 0.05, "tau": None, "theta0": {"lower": 0.2, "upper": None}}]}
        text = drawn_text(doc)
        self.assertIn("Calibrated 95% intervals (test inversion):", text)
        self.assertIn(r"$\tau$ not bounded    $\theta_0$ > 0.2    $\theta_1$ not bounded", text)
        self.assertIn("Calibrated fit test P = 0.5", text)


class Limits(unittest.TestCase):
    """Estimates and bounds at a limit of the search or of the replicates'
    range (null with a *_limit name in the document) are said in words."""

    def test_each_kind_of_limit(self):
        doc = fixture()
        del doc["bootstrap"]["calibrated"]
        block = doc["bootstrap"]["intervals"][1]
        block["theta0"].update(lower=None, lower_limit="floor")
        block["theta1"].update(upper=None, upper_limit="refine_cap")
        block["tau"].update(lower=None, lower_limit="bootstrap_range_end", upper=None,
                            upper_limit="search_reach")
        doc["fit"]["limits"] = {"tau": None, "theta0": None, "theta1": "refine_cap"}
        text = drawn_text(doc)
        self.assertIn(r"$\tau$ = 3.28 [not bounded]    $\theta_0$ = 1.04 [< 1.62]", text)
        self.assertIn(r"$\theta_1$ at the cap (not bounded) [> " + plot.fmt(block["theta1"]["lower"])
                      + "]", text)
        self.assertFalse([t for t in text if "1e-07" in t], text)

    def test_spatial_M_at_a_limit_in_words(self):
        # The spatial fit's M at the floor of its box, its lower bound there:
        # words, both in the estimate line and in --expansion both's line.
        fit = {"tau": 6.8, "theta0": 2.8, "theta1": 22.6, "M": 0.0,
               "limits": {"tau": None, "theta0": None, "theta1": None, "M": "floor"}}
        block = {"M": {"estimate": 0.0, "lower": None, "upper": 31.3, "lower_limit": "floor",
                       "upper_limit": None}}
        self.assertIn("$M$ at the floor (not bounded) [< 31.3]", plot.estimate_lines(fit, block)[1])
        doc = {"expansion_comparison": {"spatial": {"M": 0.0, "ssd": 0.0025, "p_value": 0.7,
                                                    "limits": {"M": "floor"}}}}
        self.assertTrue(plot.comparison_line(doc).startswith(
            "Spatial expansion: $M$ at the floor (not bounded), SSD"), plot.comparison_line(doc))
        doc["expansion_comparison"]["spatial"]["limits"]["M"] = None
        doc["expansion_comparison"]["spatial"]["M"] = 1.5
        self.assertTrue(plot.comparison_line(doc).startswith("Spatial expansion: $M$ = 1.5, SSD"))

    def test_the_documents_parameters_name_the_estimates(self):
        # The parameters the document lists (taufit's demography key), in
        # their order and with their symbols; without the key, today's names.
        fit = {"tau": 6.8, "theta0": 2.8, "theta1": 22.6, "M": 1.5, "limits": {}}
        listed = {"demography": {"fit": {"parameters": [
            {"name": "theta0", "symbol": "N_0"}, {"name": "M", "symbol": "m"}]}}}
        self.assertEqual(plot.estimate_lines(fit, None, plot.parameters_of(listed, "fit")),
                         ["$N_0$ = 2.8    $m$ = 1.5"])
        self.assertEqual(plot.estimate_lines(fit, None, plot.parameters_of({}, "fit")),
                         [r"$\tau$ = 6.8    $\theta_0$ = 2.8", r"$\theta_1$ = 22.6"])
        self.assertEqual(plot.estimate_lines(fit, None, plot.parameters_of(
            {"model": {"expansion": "spatial"}}, "fit"))[1], r"$\theta_1$ = 22.6    $M$ = 1.5")
        # --expansion both: the spatial fit's parameters beyond the run's own.
        doc = dict(listed, expansion_comparison={"spatial": {
            "theta0": 2.0, "M": 3.0, "K": 4.0, "ssd": 0.5,
            "parameters": [{"name": "theta0", "symbol": "x"}, {"name": "M", "symbol": "M"},
                           {"name": "K", "symbol": "K"}]}})
        self.assertEqual(plot.comparison_line(doc), "Spatial expansion: $K$ = 4, SSD 0.5")

    def test_times_at_a_limit_are_not_numbers(self):
        doc = fixture()
        del doc["bootstrap"]["calibrated"]
        doc["fit"]["limits"] = {"tau": "search_reach", "theta0": None, "theta1": None}
        doc["real_units"] = {
            "fit": {"expansion_time_generations": None, "expansion_time_years": None,
                    "limits": {"expansion_time": "search_reach"}},
            "generation_time_years": 25,
            "intervals": [{"alpha": a, "expansion_time_years": {
                "lower": 1000.0, "upper": None, "lower_limit": None,
                "upper_limit": "search_reach"}} for a in (0.01, 0.05, 0.1)]}
        text = drawn_text(doc)
        self.assertIn("Expansion time not bounded by the data [> 1,000]", text)



def run_plot(doc, work, output, *options):
    path = os.path.join(work, "run.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(doc, f)
    r = subprocess.run([PLOT, *options, path, os.path.join(work, output)], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=300)
    return r


def png_height(path):
    with open(path, "rb") as f:
        data = f.read(24)
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    return int.from_bytes(data[20:24], "big")


class PValuesAndFormats(unittest.TestCase):
    def test_no_replicate_as_extreme_is_below_one_over_n_plus_one(self):
        # 100 replicates, none fitting worse: P < 1/101, whether the document
        # flags it (taufit now) or gives a share of 0 (an older document).
        for p_value, flag in ((1 / 101, True), (0.0, None)):
            doc = fixture()
            doc["bootstrap"]["p_value"] = p_value
            doc["bootstrap"]["p_value_below"] = flag
            text = " ".join(drawn_text(doc))
            self.assertIn("100 replicates: fit test P < 0.0099", text)
            self.assertNotIn("P = 0;", text)

    def test_formats_beside_the_output_and_font_size(self):
        with tempfile.TemporaryDirectory(prefix="plot_mismatch_") as work:
            r = run_plot(fixture(), work, "fit.png", "--format", "svg,PDF")
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(work, "fit.pdf"), "rb") as f:
                self.assertEqual(f.read(5), b"%PDF-")
            with open(os.path.join(work, "fit.svg"), encoding="utf-8") as f:
                svg = f.read()
            self.assertIn("<svg", svg)
            small = png_height(os.path.join(work, "fit.png"))
            # The band (light blue) is drawn before the bars (grey): the bars
            # lie above it.
            band, bar = svg.find("#9ecae1"), svg.find("#c8c8c8")
            self.assertTrue(0 <= band < bar, (band, bar))
            r = run_plot(fixture(), work, "big.png", "--font-size", "12")
            self.assertEqual(r.returncode, 0, r.stderr)
            # The text below the plot takes more room at 12 points than at 8.
            self.assertGreater(png_height(os.path.join(work, "big.png")), small)
            for bad in (("--format", "jpg"), ("--font-size", "0")):
                r = run_plot(fixture(), work, "bad.png", *bad)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(bad[0], r.stderr)
                self.assertFalse(os.path.exists(os.path.join(work, "bad.png")))


if __name__ == "__main__":
    unittest.main()
