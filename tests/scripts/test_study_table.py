#!/usr/bin/python3
"""scripts/report --table on documents made by hand: each value of the study
table is the one the documents imply, worked out here.

    test_study_table.py REPORT

- a fit test with none of 199 replicates as extreme: P < 1/200 (TSV 0.005
  with fit_test_p_below 1), never 0; Fu's Fs with none of 999 simulations:
  < 0.001;
- a percentile bound set by the search and a calibrated side that is null:
  NA in the TSV, "not bounded by the data" in words in Markdown and LaTeX;
- the mismatch sample found by its name and by its group; abcfit's model
  probabilities; the AMOVA of a structure section (mismatch --amova) and its pairwise Phi_ST as tables of their own;
- names with | & _ % escaped in Markdown and LaTeX; every column name unique;
- the notes say how many simulations each kind of P-value comes from.
"""
import copy
import csv
import json
import os
import subprocess
import sys
import tempfile

FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED: " + what, file=sys.stderr)
    return condition


def fit_doc(sample_file):
    return {
        "format": "taufit-result", "format_version": 1, "completed": True,
        "input": {"file": sample_file, "sample_size": 40}, "model": {"number": 5, "name": "n-rate"},
        "settings": {"bootstraps_requested": 199}, "distribution": {"raggedness_index": 0.02},
        "fit": {"tau": 2.5, "theta0": 0.5, "theta1": 40.0, "ssd": 0.001},
        "bootstrap": {
            "requested": 199, "accepted": 199, "attempts": 199, "refits_not_converged": 0,
            "simulations_failed": 0, "p_value": 0.0,
            "raggedness": {"observed": 0.02, "p_value": 0.25, "replicates": 199, "at_least_observed": 50},
            "intervals": [{"alpha": 0.05,
                           "tau": {"lower": 1.0, "upper": 3.0},
                           "theta0": {"lower": 0.1, "upper": 2.0, "upper_set_by_search": True},
                           "theta1": {"lower": 10.0, "upper": 100.0}}]},
        "real_units": {"mutation_rate_per_site_per_generation": 1e-6, "generation_time_years": 25,
                       "fit": {"expansion_time_generations": 1000.0, "expansion_time_years": 25000.0},
                       "intervals": [{"alpha": 0.05, "expansion_time_years": {"lower": 10000.0, "upper": 30000.0},
                                      "expansion_time_generations": {"lower": 400.0, "upper": 1200.0}}]},
    }


def main():
    report = sys.argv[1]
    work = tempfile.mkdtemp(prefix="study-table-")
    a = fit_doc("popA.txt")
    # taufit's limits: a bound that is null with the limit it stopped at, an
    # estimate at the search's floor.
    a["bootstrap"]["intervals"][0]["theta1"] = {"lower": 10.0, "upper": None, "upper_limit": "refine_cap"}
    a["fit"]["limits"] = {"tau": None, "theta0": "floor", "theta1": None}
    b = copy.deepcopy(fit_doc("popB.txt"))
    b["bootstrap"]["p_value"] = 0.3
    b["bootstrap"]["calibrated"] = {"method": "double bootstrap", "p_value": 0.04,
                                    "intervals": [{"alpha": 0.05, "tau": {"lower": 1.5, "upper": 2.9},
                                                   "theta0": {"lower": 0.2, "upper": 1.0},
                                                   "theta1": {"lower": 20.0, "upper": None}}]}
    odd = "B&_%|x"
    mismatch = {"format": "mismatch-result", "format_version": 1, "alignment": "all.fasta", "samples": [
        {"name": "popA", "group": None, "sequences": 40,
         "statistics": {"haplotypes": 30, "haplotype_diversity": {"value": 0.95, "sd": 0.01},
                        "nucleotide_diversity": {"value": 0.012, "sd": 0.006}},
         "neutrality": {"tajima_d": {"value": -1.5, "p_value": 0.03}, "fu_fs": {"value": -20.0, "p_value": 0.0},
                        "r2": {"value": 0.05, "p_value": 0.02}, "simulations": 999}},
        {"name": "all_" + odd, "group": odd, "sequences": 33,
         "statistics": {"haplotypes": 20, "haplotype_diversity": {"value": 0.9, "sd": 0.02},
                        "nucleotide_diversity": {"value": 0.01, "sd": 0.005}},
         "neutrality": {"tajima_d": {"value": 0.5, "p_value": 0.7}, "fu_fs": {"value": 1.0, "p_value": 0.6},
                        "r2": {"value": 0.1, "p_value": 0.5}, "simulations": 999}}],
        "structure": {"permutations": 999, "amova": {
            "levels": 2,
            "components": [{"source": "among groups", "df": 1, "sum_of_squares": 10.5, "percent": 12.5,
                            "p_value": 0.001},
                           {"source": "within groups", "df": 71, "sum_of_squares": 200.0, "percent": 87.5,
                            "p_value": None}],
            "phi": [{"name": "Phi_ST", "value": 0.125, "p_value": 0.001}],
            "permutation_notes": ["sequences permuted among all groups"]},
            "pairwise": [{"group_1": "popA", "group_2": odd, "phi_st": 0.25, "p_value": 0.0}]}}
    abc = {"format": "abcfit-result", "model_probabilities": {"constant": 0.2, "sudden": 0.8}}
    paths = {}
    for name, doc in (("a.json", a), ("b.json", b), ("m.json", mismatch), ("abc.json", abc)):
        paths[name] = os.path.join(work, name)
        with open(paths[name], "w") as handle:
            json.dump(doc, handle)
    base = os.path.join(work, "table")
    proc = subprocess.run([report, "--table", base, "--title", "Two samples", "--mismatch", paths["m.json"],
                           "--run", "popA", "gamma", paths["a.json"], "--run", odd, "gamma", paths["b.json"],
                           "--abcfit", "popA", paths["abc.json"]],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if not check(proc.returncode == 0, "report --table failed:\n" + proc.stdout):
        return 1
    with open(base + ".tsv", newline="") as handle:
        header = handle.readline().rstrip("\n").split("\t")
        handle.seek(0)
        rows = {r["sample"]: r for r in csv.DictReader(handle, delimiter="\t")}
    check(len(header) == len(set(header)), "column names not unique")
    ra, rb = rows.get("popA", {}), rows.get(odd, {})
    expected_a = {"sequences": "40", "haplotypes": "30", "haplotype_diversity": "0.95",
                  "fit_test_p": repr(1 / 200), "fit_test_p_below": "1", "fit_test_p_calibrated": "0",
                  "fu_fs_p": repr(1 / 1000), "fu_fs_p_below": "1", "tajima_d_p": "0.03", "tajima_d_p_below": "0",
                  "ramos_onsins_r2": "0.05", "neutrality_simulations": "999", "bootstrap_replicates": "199",
                  "theta0_hi95": "NA", "theta0_lo95": "0.1", "theta0_not_bounded": "upper",
                  "tau_lo95": "1.0", "tau_not_bounded": "none", "expansion_time_years_hi95": "30000.0",
                  "raggedness_p": "0.25", "abc_p_constant": "0.2", "abc_p_sudden": "0.8",
                  "interval_method": "percentile", "theta1_hi95": "NA", "theta1_not_bounded": "upper",
                  "theta0_limit": "floor", "tau_limit": "none"}
    expected_b = {"sequences": "33", "fit_test_p": "0.04", "fit_test_p_calibrated": "1",
                  "theta1_lo95": "20.0", "theta1_hi95": "NA", "theta1_not_bounded": "upper",
                  "theta0_hi95": "1.0", "theta0_not_bounded": "none", "abc_p_constant": "NA",
                  "interval_method": "calibrated (double bootstrap)"}
    for row, expected, name in ((ra, expected_a, "popA"), (rb, expected_b, odd)):
        for column, value in expected.items():
            check(row.get(column) == value, "{} {} = {!r}, expected {!r}".format(name, column, row.get(column), value))
    with open(base + ".md", encoding="utf-8") as handle:
        md = handle.read()
    for text in ("< 0.005", "-20 (< 0.001)", "0.5 (at the floor, not set by the data) > 0.1 (upper not bounded by the data)",
                 "40 > 10 (upper not bounded by the data)",
                 "40 > 20 (upper not bounded by the data)", "0.04 (calibrated)", "B&_%\\|x",
                 "25,000 [10,000, 30,000]", "999 coalescent simulations", "199 bootstrap replicates",
                 "| among groups | 1 | 10.5 | 12.5 | 0.001 |", "Phi_ST = 0.125 (P = 0.001)",
                 "P-values from 999 permutations.", "sequences permuted among all groups",
                 "| popA | B&_%\\|x | 0.25 | < 0.001 |", "P(sudden) ABC"):
        check(text in md, "study-table.md lacks {!r}".format(text))
    check("(0)" not in md and "| 0 |" not in md, "a P-value of 0 in study-table.md")
    with open(base + ".tex", encoding="utf-8") as handle:
        tex = handle.read()
    check("B\\&\\_\\%|x" in tex, "the name is not escaped for LaTeX")
    check("\\textless{} 0.005" in tex and "\\toprule" in tex, "study-table.tex lacks the P-value or its rules")
    with open(base + "-amova.tsv", encoding="utf-8") as handle:
        amova = handle.read().splitlines()
    check(amova[0].split("\t") == ["amova", "source", "df", "sum_of_squares", "percent", "p_value"]
          and len(amova) == 5 and amova[3].split("\t")[:3] == ["amova", "group_1", "group_2"],
          "amova TSV: {}".format(amova))
    if FAILURES:
        print("{} check(s) failed; kept in {}".format(len(FAILURES), work))
        return 1
    print("study table: {} checks of values, words and escapes passed".format(len(expected_a) + len(expected_b) + 16))
    return 0


if __name__ == "__main__":
    sys.exit(main())
