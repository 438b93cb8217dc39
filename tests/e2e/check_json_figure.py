#!/usr/bin/python3
"""The JSON documents of real runs against the schema, and the figure.

    check_json_figure.py TAUFIT DATA_DIR SCHEMA PLOT_SCRIPT

Runs taufit (seeded, with a bootstrap, --mu and --generation-time) on the
sample of each model, a run whose table is missing and one whose input is
faulty, in a temporary folder; validates every document against the schema
and checks that the schema refuses broken ones; then renders the figure of
a seeded run as PNG, SVG and PDF and checks each file is a non-empty file of
its format, and that plot-mismatch refuses what it cannot draw.

Needs Debian's python3-jsonschema and python3-matplotlib (/usr/bin/python3).
"""

import copy
import importlib.machinery
import json
import os
import shutil
import subprocess
import sys
import tempfile
import types

try:
    import jsonschema
    import matplotlib  # noqa: F401  (plot-mismatch needs it)
except ImportError as e:
    print("skipped: {} (install python3-jsonschema and python3-matplotlib)".format(e),
          file=sys.stderr)
    sys.exit(77)  # reported by ctest as skipped

FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED: " + what, file=sys.stderr)


def run(cmd, cwd):
    return subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=600)


def main():
    taufit, data, schema_path, plot = (os.path.abspath(a) for a in sys.argv[1:5])
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    work = tempfile.mkdtemp(prefix="taufit_json_")
    keep = False
    try:
        for name in ("H5.txt", "H8.txt", "H10.txt", "H20.txt", "Hom_H30.txt", "sample2.txt",
                     "sample3.txt", "sample4.txt", "sample5.txt"):
            shutil.copy(os.path.join(data, "estimation", name), work)
        with open(os.path.join(work, "bad.txt"), "w") as f:
            f.write("30\n10\n2.5\n1 5 0\n12\n")
        os.mkdir(os.path.join(work, "notable"))
        shutil.copy(os.path.join(data, "estimation", "sample2.txt"), os.path.join(work, "notable"))

        runs = {}
        for model in (2, 3, 4, 5):
            runs["model %d" % model] = (
                ["--seed", "5", "--json", "m%d.json" % model, "--mu", "1e-4",
                 "--generation-time", "20", "sample%d.txt" % model, "20", str(model), "0.95"],
                work, "m%d.json" % model)
        runs["refine and threads"] = (
            ["--seed", "5", "--refine", "--threads", "2", "--json", "rt.json", "sample3.txt",
             "10", "3", "0.95"], work, "rt.json")
        runs["calibrated"] = (
            ["--seed", "5", "--calibrate", "--calibrate-inner", "10", "--json", "cal.json",
             "sample2.txt", "20", "2", "0.95"], work, "cal.json")
        # The range expansion with its bootstrap, alone and beside the
        # demographic one.
        runs["spatial"] = (
            ["--seed", "5", "--expansion", "spatial", "--json", "sp.json", "sample3.txt", "10",
             "3", "0.95"], work, "sp.json")
        runs["both"] = (
            ["--seed", "5", "--expansion", "both", "--json", "both.json", "sample3.txt", "10",
             "3", "0.95"], work, "both.json")
        # A list of models without the run's own: its fit a reference.
        runs["models list"] = (
            ["--seed", "5", "--expansion", "constant,exponential", "--calibrate",
             "--calibrate-inner", "10", "--json", "list.json",
             "sample2.txt", "10", "2", "0.95"], work, "list.json")
        runs["no bootstrap, no units"] = (
            ["--json", "plain.json", "sample2.txt", "0", "2", "0.95"], work, "plain.json")
        runs["missing table"] = (
            ["--json", "t.json", "--mu", "1e-4", "sample2.txt", "5", "2", "0.95"],
            os.path.join(work, "notable"), "t.json")
        runs["faulty input"] = (["--json", "bad.json", "bad.txt", "0", "2", "0.95"], work,
                                "bad.json")

        docs = {}
        for what, (args, cwd, out) in runs.items():
            r = run([taufit] + args, cwd)
            # A model fit that could not run is an error of the run (status 3).
            expected = 3 if what == "missing table" else 0
            check(r.returncode == expected, "%s: taufit exit status %d" % (what, r.returncode))
            with open(os.path.join(cwd, out), encoding="utf-8") as f:
                doc = json.load(f)
            docs[what] = doc
            errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.path))
            for e in errors[:5]:
                print("%s: %s at %s" % (what, e.message, list(e.path)), file=sys.stderr)
            check(not errors, "%s: the document does not follow the schema" % what)
        check(docs["faulty input"]["completed"] is False, "faulty input: completed is not false")
        listed = docs["models list"]["expansion_comparison"]
        check(all(m["calibrated"]["inner_requested"] == 10 for m in listed["models"]),
              "models list: a model without its calibration")
        check(listed["main_model"] == "constant" and
              listed["run_fit"] == {"model": "demographic", "listed": False},
              "models list: main_model %r, run_fit %r" % (listed["main_model"], listed["run_fit"]))
        check(all("M" in b for b in docs["spatial"]["bootstrap"]["intervals"]),
              "spatial: an interval block without M")
        check(docs["both"]["expansion_comparison"]["spatial"]["p_value"] ==
              docs["spatial"]["bootstrap"]["p_value"],
              "both: the spatial P-value is not the spatial run's")
        # Each model's parameters as the readers loop over them: the names
        # of its estimates, in the order of its table, with labels, units and
        # symbols.
        sudden = [{"name": "tau", "label": "Tau", "unit": "2ut", "symbol": r"\tau"},
                  {"name": "theta0", "label": "Theta_0", "unit": "2Nu", "symbol": r"\theta_0"},
                  {"name": "theta1", "label": "Theta", "unit": "2Nu", "symbol": r"\theta_1"}]
        migration = {"name": "M", "label": "M", "unit": "2Nm", "symbol": "M"}
        for what in ("model 2", "calibrated", "spatial", "both", "models list", "missing table"):
            described = docs[what]["demography"]
            fit_list = sudden + [migration] if what == "spatial" else sudden
            check(described["fit"]["parameters"] == fit_list and
                  described["fit"]["name"] == ("spatial" if what == "spatial" else "demographic"),
                  "%s: demography.fit is %r" % (what, described["fit"]))
            check(described["rogers_harpending"]["parameters"] == sudden,
                  "%s: demography.rogers_harpending is %r" % (what, described["rogers_harpending"]))
            if docs[what]["fit"]:
                keys = [k for k in docs[what]["fit"] if k in {p["name"] for p in fit_list}]
                check(keys == [p["name"] for p in fit_list], "%s: fit's keys %r" % (what, keys))
        compared = docs["both"]["expansion_comparison"]
        check(compared["demographic"]["parameters"] == sudden and
              compared["spatial"]["parameters"] == sudden + [migration],
              "both: the compared fits' parameters")
        for m in listed["models"]:
            check([p["name"] for p in m["parameters"]] == list(m["estimates"]),
                  "models list: %s's parameters are not its estimates' names" % m["model"])
        check([p["name"] for p in listed["models"][0]["parameters"]] == ["theta0"],
              "models list: constant's parameters are not theta0")
        check(docs["missing table"]["fit"] is None, "missing table: fit is not null")
        check(docs["missing table"]["errors"] ==
              ["the H table H10.txt could not be read: the model fit did not run"],
              "missing table: errors does not name the table")

        # The schema is not vacuous: broken documents are refused.
        base = docs["model 5"]
        breakages = {
            "estimate missing": lambda d: d["fit"].pop("tau"),
            "bound as text": lambda d: d["bootstrap"]["intervals"][1]["tau"].__setitem__(
                "lower", "[3.1 , 19]"),
            "unknown model": lambda d: d["model"].__setitem__("number", 7),
            "no real units field": lambda d: d.pop("real_units"),
            "negative sites": lambda d: d["real_units"].__setitem__("sites", 0),
            "class without its differences": lambda d: d["bootstrap"]["intervals"][0][
                "classes"][0].pop("differences"),
            "accounting missing": lambda d: d["bootstrap"].pop("attempts"),
            "wrong format": lambda d: d.__setitem__("format", "other"),
            "parameter without its symbol": lambda d: d["demography"]["fit"]["parameters"][0].pop(
                "symbol"),
            "model unknown to the registry": lambda d: d["demography"]["fit"].__setitem__(
                "name", "sudden"),
        }
        for what, breakage in breakages.items():
            broken = copy.deepcopy(base)
            breakage(broken)
            check(not validator.is_valid(broken), "schema accepts a document with " + what)
        calibrated_breakages = {
            "calibrated bound as text": lambda d: d["bootstrap"]["calibrated"]["intervals"][1][
                "tau"].__setitem__("lower", "3.1"),
            "calibrated P-value missing": lambda d: d["bootstrap"]["calibrated"].pop("p_value"),
            "calibrated theta1 missing": lambda d: d["bootstrap"]["calibrated"]["intervals"][0]
            .pop("theta1"),
        }
        for what, breakage in calibrated_breakages.items():
            broken = copy.deepcopy(docs["calibrated"])
            breakage(broken)
            check(not validator.is_valid(broken), "schema accepts a document with " + what)
        check("calibrated" not in docs["model 5"]["bootstrap"],
              "a run without --calibrate has a calibrated section")
        extended = copy.deepcopy(base)
        extended["settings"]["threads"] = 2  # fields added later stay valid
        check(validator.is_valid(extended), "schema refuses an added field")

        # The figure, in each format, from a seeded n-rate run.
        magic = {".png": b"\x89PNG\r\n\x1a\n", ".svg": b"<?xml", ".pdf": b"%PDF"}
        for ext, head in magic.items():
            out = os.path.join(work, "figure" + ext)
            r = run([plot, "m5.json", out], work)
            check(r.returncode == 0, "plot-mismatch %s: exit status %d: %s" % (ext, r.returncode,
                                                                              r.stderr))
            if os.path.exists(out):
                with open(out, "rb") as f:
                    content = f.read()
                check(content.startswith(head), "figure%s is not a %s file" % (ext, ext))
                check(len(content) > 10000, "figure%s is nearly empty (%d bytes)" % (ext, len(
                    content)))
            else:
                check(False, "figure%s was not written" % ext)
        # The range expansion's figure names M with its interval.
        for what in ("spatial", "both"):
            r = run([plot, what + ".json" if what == "both" else "sp.json", what + ".png"], work)
            check(r.returncode == 0 and os.path.getsize(os.path.join(work, what + ".png")) > 10000,
                  "plot-mismatch %s: %s" % (what, r.stderr))
        loader = importlib.machinery.SourceFileLoader("plot_mismatch", plot)
        plotting = types.ModuleType(loader.name)
        loader.exec_module(plotting)
        sp = docs["spatial"]
        block = plotting.interval_95(sp)
        line = plotting.estimate_lines(sp["fit"], block)[1]
        # M at a limit (its box's floor, the refine cap) is said in words, as
        # its sides at a limit (null in the document) are.
        m_limit = (sp["fit"].get("limits") or {}).get("M")
        check(sp["fit"]["M"] is not None and ("M" in (sp["fit"].get("limits") or {})),
              "spatial document: fit.limits has no M")
        expected_m = ("$M$ " + plotting.LIMIT_WORDS[m_limit] if m_limit else
                      "$M$ = " + plotting.fmt(sp["fit"]["M"]))
        bounds = plotting.bound_text(block["M"])
        expected_m += " " + (bounds if bounds.startswith("[") else "[" + bounds + "]")
        check(expected_m in line, "spatial figure: %r does not hold %r" % (line, expected_m))
        for side in ("lower", "upper"):
            check((block["M"][side] is None) == (block["M"].get(side + "_limit") is not None),
                  "spatial document: M's %s bound null without its limit or the reverse" % side)
        check(plotting.comparison_line(docs["both"]).startswith("Spatial expansion: $M$ "),
              "both: the figure does not name the spatial fit")
        # A document of an earlier taufit (no parameter lists) is drawn with
        # the same words: the lists name what the scripts named by hand.
        for what in ("spatial", "both", "calibrated"):
            earlier = copy.deepcopy(docs[what])
            earlier.pop("demography")
            for entry in (earlier.get("expansion_comparison") or {}).values():
                if isinstance(entry, dict):
                    entry.pop("parameters", None)
            for part in ("fit", "rogers_harpending"):
                check(plotting.estimate_lines(earlier[part], plotting.interval_95(earlier),
                                              plotting.parameters_of(earlier, part)) ==
                      plotting.estimate_lines(docs[what][part], plotting.interval_95(docs[what]),
                                              plotting.parameters_of(docs[what], part)),
                      "%s: an earlier document's %s is drawn otherwise" % (what, part))
            check(plotting.calibrated_lines(earlier) == plotting.calibrated_lines(docs[what]) and
                  plotting.comparison_line(earlier) == plotting.comparison_line(docs[what]),
                  "%s: an earlier document's calibrated or comparison line differs" % what)
        # A run without bootstrap or units still gives a figure.
        r = run([plot, "--title", "", "plain.json", "plain.png"], work)
        check(r.returncode == 0 and os.path.getsize(os.path.join(work, "plain.png")) > 10000,
              "no figure for a run without bootstrap: " + r.stderr)
        # Refusals: unknown extension, a document of a run that ended early.
        r = run([plot, "m5.json", "figure.jpg"], work)
        check(r.returncode == 1 and "must end in .png, .svg or .pdf" in r.stderr,
              "plot-mismatch accepts .jpg: " + r.stderr)
        check(not os.path.exists(os.path.join(work, "figure.jpg")), "figure.jpg written")
        r = run([plot, "bad.json", "bad.png"], work)
        check(r.returncode == 1 and "did not complete" in r.stderr,
              "plot-mismatch draws an incomplete run: " + r.stderr)
        keep = bool(FAILURES)
    finally:
        if keep:
            print("Working folder kept: " + work, file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
