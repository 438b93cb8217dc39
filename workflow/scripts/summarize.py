#!/usr/bin/python3
"""Merges the fits of the workflow into one tab-separated table, one row per
sample and model.

    summarize.py --output results/summary.tsv [--units]
                 --run SAMPLE MODEL FIT_JSON STATS_XL [--run ...]

FIT_JSON is taufit's --json document, STATS_XL mismatch's statistics. Every
value column is numeric (missing values are NA); flags are 1 or 0. The
columns are listed in COLUMNS below and in the README ("Many samples").
"""
import argparse
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fit_json  # noqa: E402
import workflow_common as wc  # noqa: E402

LEVELS = (99, 95, 90)
PARAMETERS = ("tau", "theta0", "theta1", "theta_ratio")


def interval_columns(prefix, names=PARAMETERS):
    return [f"{p}{prefix}_{side}{level}" for p in names for level in LEVELS for side in ("lo", "hi")]


COLUMNS = (
    ["sample", "model", "model_number", "alpha", "m1", "m2", "m3", "r", "r1", "r2", "bias",
     "sequences", "sites", "segregating_sites", "haplotypes", "mean_differences",
     "variance_differences", "nucleotide_diversity",
     "seed", "replicates", "replicates_accepted", "replicates_dropped",
     "tau", "theta0", "theta1", "theta_ratio", "ssd", "converged",
     "refined", "ssd_search", "theta1_at_cap"]
    + interval_columns("")
    + interval_columns("", ("mean_differences", "polymorphic_sites"))
    + ["tau_at_reach", "theta0_at_reach", "theta1_at_reach", "theta1_replicates_at_cap",
       "p_value", "raggedness", "raggedness_p",
       "rh_tau", "rh_theta0", "rh_theta1", "rh_ssd", "rh_converged", "rh_refined"]
)
# mismatch's diversity with standard deviations and its neutrality tests with
# their coalescent P-values; after every other column.
NEUTRALITY_STATS = (
    "haplotype_diversity", "haplotype_diversity_sd", "mean_differences_sd", "nucleotide_diversity_sd",
    "theta_s", "theta_s_sd", "theta_pi", "theta_pi_sd", "test_sites",
    "tajima_d", "tajima_d_p", "fu_fs", "fu_fs_p", "fu_li_d_star", "fu_li_d_star_p",
    "fu_li_f_star", "fu_li_f_star_p", "ramos_onsins_r2", "ramos_onsins_r2_p",
)
# The summary's column for each key of mismatch's statistics file that has
# another name here: R2 is not the model's rate ratio r2.
STATS_KEY = {"ramos_onsins_r2": "r2", "ramos_onsins_r2_p": "r2_p"}
NEUTRALITY_COLUMNS = list(NEUTRALITY_STATS) + ["neutrality_simulations", "neutrality_seed"]
# The range expansion (a model entry with expansion: spatial): the flag, M and
# its intervals; NA for M in a demographic fit.  The last columns.
SPATIAL_COLUMNS = ["spatial", "M"] + interval_columns("", ("M",))
# A P-value from N simulations with none as extreme as the data is written as
# 1/(N+1), never 0, and its column here is 1: the P-value is below that.  The
# very last columns.
P_COLUMNS = (("p_value", "replicates_accepted"), ("raggedness_p", "raggedness_replicates"),
             ("tajima_d_p", "neutrality_simulations"), ("fu_fs_p", "neutrality_simulations"),
             ("fu_li_d_star_p", "neutrality_simulations"), ("fu_li_f_star_p", "neutrality_simulations"),
             ("ramos_onsins_r2_p", "neutrality_simulations"))
BELOW_COLUMNS = [f"{p}_below" for p, _ in P_COLUMNS]


def resolve_p_values(row, flags):
    """0 of N as extreme: the P-value is < 1/(N+1); written as 1/(N+1) with
    its _below column 1. flags: the _below values the inputs give (taufit's
    JSON, mismatch's statistics file), which then already hold 1/(N+1)."""
    for column, count in P_COLUMNS:
        value, n = row.get(column), row.get(count)
        below = flags.get(column) is True or (value == 0 and isinstance(n, (int, float)) and n > 0)
        if below and value == 0:
            row[column] = 1.0 / (n + 1)
        row[f"{column}_below"] = None if value is None else below


# With a mutation rate (and a generation time): generations and years since
# the expansion, effective sizes before and after it.
UNIT_NAMES = ("tau_generations", "tau_years", "n0", "n1")
UNIT_COLUMNS = (
    ["mu", "generation_time", "u"] + list(UNIT_NAMES)
    + interval_columns("", UNIT_NAMES)
    + [f"rh_{name}" for name in UNIT_NAMES]
)


# The bootstrap's share of attempts dropped and whether the accepted
# replicates are a selection (over 10% dropped).
REPLICATE_COLUMNS = ["replicates_dropped_share", "replicates_selection"]
# Only when a fit has calibrated intervals (taufit --calibrate): its fit test
# P-value and bounds, NA for a side the data do not bound.
CALIBRATED_COLUMNS = (
    ["calibrated_p_value"]
    + [f"{p}_cal_{side}{level}" for p in fit_json.CALIBRATED_PARAMETERS for level in LEVELS
       for side in ("lo", "hi")]
)


# The estimates and bounds at a limit of the search or of the replicates'
# range (their value columns are NA): "tau_lo95:floor;theta1:refine_cap".
LIMIT_COLUMNS = ["at_limits"]


def added_columns(rows):
    """Columns after the units columns: the replicates', then the calibrated
    ones when any fit has them."""
    columns = list(REPLICATE_COLUMNS)
    if any(row.get("has_calibrated") for row in rows):
        columns += CALIBRATED_COLUMNS
    return columns + LIMIT_COLUMNS


def added_values(fit):
    """The values of added_columns, and has_calibrated (not a column)."""
    values = fit.replicate_values()
    values.update(fit.calibrated_values())
    values.update(fit.limit_values())
    values["has_calibrated"] = fit.has_calibrated()
    return values


def text(value):
    if value is None:
        return "NA"
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return "NA" if math.isnan(value) else repr(value)
    # A text cell: no tab or line break; one starting with = + - @ gets a
    # leading apostrophe, so that a spreadsheet shows it as text (the rule of
    # every TSV file the project writes).
    text = " ".join(str(value).split("\t"))
    text = " ".join(text.splitlines())
    if text[:1] in ("=", "+", "-", "@") and not is_number(text):
        text = "'" + text
    return text


def is_number(text):
    try:
        float(text)
        return True
    except ValueError:
        return False


def number_of(value):
    """A value of the statistics file: whole number, float, or None (absent or NA)."""
    if value is None or value == "NA":
        return None
    return int(value) if value.isdigit() else float(value)


def row_of(sample, model, fit_path, stats_path, units):
    fit = fit_json.read(fit_path)
    stats = wc.read_stats(stats_path)
    row = {"sample": sample, "model": model}
    row.update(fit.settings())
    for column, key in (("sequences", "sequences"), ("sites", "sites_used"),
                        ("segregating_sites", "segregating_sites"), ("haplotypes", "haplotypes"),
                        ("mean_differences", "mean_differences"),
                        ("variance_differences", "variance_differences"),
                        ("nucleotide_diversity", "nucleotide_diversity")):
        value = stats.get(key)
        row[column] = None if value is None else (int(value) if value.isdigit() else float(value))
    for key in NEUTRALITY_STATS:
        row[key] = number_of(stats.get(STATS_KEY.get(key, key)))
    row["neutrality_simulations"] = number_of(stats.get("simulations"))
    row["neutrality_seed"] = number_of(stats.get("seed"))
    row.update(fit.values())
    if units:
        row.update(fit.unit_values())
    row.update(added_values(fit))
    boot = fit.doc.get("bootstrap") or {}
    row["raggedness_replicates"] = (boot.get("raggedness") or {}).get("replicates")
    flags = {"p_value": boot.get("p_value_below"),
             "raggedness_p": (boot.get("raggedness") or {}).get("p_value_below")}
    for key in ("tajima_d_p", "fu_fs_p", "fu_li_d_star_p", "fu_li_f_star_p", "ramos_onsins_r2_p"):
        flags[key] = stats.get(STATS_KEY.get(key, key) + "_below") == "1"
    resolve_p_values(row, flags)
    return row


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True)
    parser.add_argument("--units", action="store_true", help="add the columns in real units")
    parser.add_argument("--run", nargs=4, action="append", default=[],
                        metavar=("SAMPLE", "MODEL", "FIT_JSON", "STATS_XL"))
    # --run's values are taken as given (a sample name may start with '-').
    taken, rest = wc.take_option_values(sys.argv[1:], {"--run": 4})
    args = parser.parse_args(rest)
    args.run += taken["--run"]
    rows = [row_of(*run, args.units) for run in args.run]
    columns = (COLUMNS + (UNIT_COLUMNS if args.units else []) + added_columns(rows) +
               NEUTRALITY_COLUMNS + SPATIAL_COLUMNS + BELOW_COLUMNS)
    if len(set(columns)) != len(columns):
        raise SystemExit("summarize: a column name is used twice")
    tmp = args.output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as out:
        out.write("\t".join(columns) + "\n")
        for row in rows:
            out.write("\t".join(text(row.get(c)) for c in columns) + "\n")
    os.replace(tmp, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
