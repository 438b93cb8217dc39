#!/usr/bin/python3
"""End-to-end test of workflow/Snakefile on a small set of samples.

The set: the Mandenka HVS-I alignment split into three groups
(tests/data/workflow/mandenka_hvs1.groups.tsv) and a small hand-made
alignment in a folder of alignments (tests/data/workflow/small_expansion.fasta),
and a mitogenome-like alignment of 1200 sites made by the test (past the 959
sites of mutab's dialogue), each fitted under a gamma-rate model and a
two-rate model, 20 replicates, fixed seeds: 5 samples x 2 models.

    test_workflow.py local ...          runs it with --cores 2 (see checks below)
    test_workflow.py slurm-dry-run ...  plans it with the Slurm profile (-n)

Local run, in a temporary folder:
  1. first run, while one fit (small_expansion, two-rate) fails: every other
     job ends, the merge waits;
  2. a dry run plans exactly what is missing: that fit, its figure and the
     merge; no alignment is read again and no table is made again;
  3. second run: complete; a third, dry, run has nothing to do;
  4. summary.tsv: one row per sample and model, the columns, numbers that
     agree with the run's other files and with re-derivations (seed formula,
     times in years, group sizes);
  5. the tables: one per setting, shared by the samples that need it, each
     made by the mutab command of mismatch's table list (with --sample-mean
     for the long ones);
  6. one fit repeated by hand from its log gives the same result file, on
     two threads and on one;
  7. report.html: every sample and model with its figure, the overview, and
     the numbers of its table equal to those of summary.tsv.
"""
import argparse
import csv
import base64
import hashlib
import html.parser
import json
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

SAMPLES = {"mandenka1": 40, "mandenka2": 40, "mandenka3": 39, "small_expansion": 24, "mito_like": 12}
SITES = {"mandenka1": 357, "mandenka2": 357, "mandenka3": 357, "small_expansion": 150, "mito_like": 1200}
MODELS = ("gamma", "two_rate")
BASE_SEED = 2026
MU = 3.5e-6
GENERATION_TIME = 25.0
FAILING_FIT = "small_expansion/two_rate"

CONFIG = """\
alignments: alignments
alignment: {mandenka}
groups: {groups}
models:
  gamma: {{model: 5, alpha: 0.25}}
  two_rate: {{model: 2, m1: 40, r: 10}}
replicates: 20
seed: {seed}
mu: {mu}
generation_time: {generation_time}
threads: {{mismatch: 1, mutab: 1, taufit: 2}}
programs:
  mismatch: {mismatch}
  mutab: {mutab}
  taufit: {taufit}
  plot-mismatch: {plot}
"""

# Columns the summary must have, each holding a number in every row.
NUMERIC_COLUMNS = (
    ["sequences", "sites", "segregating_sites", "mean_differences", "seed", "replicates",
     "replicates_accepted", "tau", "theta0", "theta1", "ssd", "converged",
     "p_value", "raggedness", "raggedness_p", "rh_tau", "rh_theta0", "rh_theta1", "rh_converged",
     "refined", "ssd_search", "theta1_at_cap", "rh_refined"]
    + [f"{p}_{side}{level}" for p in ("tau", "theta0", "theta1")
       for level in (99, 95, 90) for side in ("lo", "hi")]
    + ["tau_generations", "tau_years", "tau_years_lo95", "tau_years_hi95", "n0", "n1"]
    + ["haplotype_diversity", "haplotype_diversity_sd", "theta_s", "theta_s_sd", "theta_pi",
       "theta_pi_sd", "tajima_d", "tajima_d_p", "fu_fs", "fu_fs_p", "neutrality_simulations",
       "neutrality_seed"]
)

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)
    return condition


def run(command, cwd, expect_ok=True):
    started = time.monotonic()
    proc = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    seconds = time.monotonic() - started
    if expect_ok and proc.returncode != 0:
        print(proc.stdout)
        raise SystemExit(f"command failed ({proc.returncode}): {' '.join(command)}")
    return proc, seconds


def planned_jobs(output):
    """{rule: count} from the "Job stats" table of a Snakemake dry run."""
    jobs, in_table = {}, False
    for line in output.splitlines():
        words = line.split()
        if words[:2] == ["job", "count"]:
            in_table, jobs = True, {}
        elif in_table and words and words[0] == "total":
            in_table = False
        elif in_table and len(words) >= 2 and words[1].isdigit():
            jobs[words[0]] = int(words[1])
    return jobs


def derived_seed(sample):
    # The formula of docs/workflow.md, "Many samples".
    h = int(hashlib.sha256(sample.encode()).hexdigest()[:8], 16)
    return 1 + (BASE_SEED + h) % 100_000_000


def close(a, b, rel):
    return abs(a - b) <= rel * max(abs(a), abs(b))


def mito_like_alignment(path, sites=1200):
    """Two clades of six sequences: each clade's ancestor carries Poisson(20)
    mutations from the root, each sequence Poisson(8) of its own, on sites
    drawn uniformly; a pair is about 16 (same clade) or 56 differences
    apart. Fixed seed: the same alignment every run."""
    rng = random.Random(1200)

    def poisson(mean):
        count, total = 0, rng.expovariate(1.0)
        while total < mean:
            count, total = count + 1, total + rng.expovariate(1.0)
        return count

    def mutate(sequence, hits):
        sequence = list(sequence)
        for _ in range(hits):
            i = rng.randrange(sites)
            sequence[i] = rng.choice([b for b in "ACGT" if b != sequence[i]])
        return "".join(sequence)

    root = "".join(rng.choice("ACGT") for _ in range(sites))
    with open(path, "w") as handle:
        for clade in range(2):
            ancestor = mutate(root, poisson(20))
            for leaf in range(6):
                handle.write(f">c{clade}s{leaf}\n{mutate(ancestor, poisson(8))}\n")


def setup(args, work, taufit=None):
    os.makedirs(os.path.join(work, "alignments"), exist_ok=True)
    shutil.copy(os.path.join(args.data, "small_expansion.fasta"), os.path.join(work, "alignments"))
    mito_like_alignment(os.path.join(work, "alignments", "mito_like.fasta"))
    config = CONFIG.format(
        mandenka=args.mandenka, groups=os.path.join(args.data, "mandenka_hvs1.groups.tsv"),
        seed=BASE_SEED, mu=MU, generation_time=GENERATION_TIME, mismatch=args.mismatch,
        mutab=args.mutab, taufit=taufit or args.taufit, plot=args.plot)
    with open(os.path.join(work, "config.yaml"), "w") as handle:
        handle.write(config)
    return [args.snakemake, "-s", args.snakefile, "--configfile", "config.yaml"]


def not_from_data(row):
    """The summary's columns that a limit set (floor, cap, search's reach, an end of the
    replicates' range): at_limits names them, and the times and sizes made from them."""
    named = {entry.split(":", 1)[0] for entry in row.get("at_limits", "").split(";") if entry}
    derived = set()
    for column in named:
        for estimate, times in (("tau", ("tau_generations", "tau_years")), ("theta0", ("n0",)),
                                ("theta1", ("n1",))):
            if column == estimate:
                derived.update(times)
            elif column.startswith(estimate + "_"):
                derived.update(t + column[len(estimate):] for t in times)
    return named | derived


def check_summary(work):
    path = os.path.join(work, "results", "summary.tsv")
    with open(path, newline="") as handle:
        rows = list(csv.DictReader(handle, delimiter="\t"))
    keys = sorted((row["sample"], row["model"]) for row in rows)
    check(keys == sorted((s, m) for s in SAMPLES for m in MODELS), f"summary rows {keys}")
    columns = rows[0].keys() if rows else []
    check("at_limits" in columns, "summary has no column at_limits")
    for column in NUMERIC_COLUMNS:
        if not check(column in columns, f"summary has no column {column}"):
            continue
        for row in rows:
            if row[column] == "NA" and column in not_from_data(row):
                continue  # a limit, said as NA and named in at_limits
            try:
                float(row[column])
            except ValueError:
                check(False, f"{row['sample']}/{row['model']}: {column} = {row[column]!r} is not a number")
    if failures:
        return rows
    for row in rows:
        name = f"{row['sample']}/{row['model']}"
        value = {key: None if row[key] == "NA" else float(row[key]) for key in NUMERIC_COLUMNS}
        check(int(value["sequences"]) == SAMPLES[row["sample"]], f"{name}: sequences {row['sequences']}")
        check(int(value["sites"]) == SITES[row["sample"]], f"{name}: sites {row['sites']}")
        check(int(value["seed"]) == derived_seed(row["sample"]), f"{name}: seed {row['seed']}")
        # mismatch's simulations take the same seed: P-values repeat with the run.
        check(int(value["neutrality_seed"]) == derived_seed(row["sample"]), f"{name}: neutrality_seed")
        check(0 <= value["tajima_d_p"] <= 1 and 0 <= value["fu_fs_p"] <= 1, f"{name}: neutrality P-values")
        check(int(value["replicates"]) == 20, f"{name}: replicates {row['replicates']}")
        check(0 < value["replicates_accepted"] <= 20, f"{name}: accepted {row['replicates_accepted']}")
        for key in ("converged", "rh_converged", "refined", "rh_refined", "theta1_at_cap"):
            check(value[key] in (0, 1), f"{name}: {key} = {row[key]} is not a flag")
        # --refine keeps the optimiser's point only when its SSD is lower.
        check(value["ssd"] <= value["ssd_search"], f"{name}: ssd {row['ssd']} above the search's {row['ssd_search']}")
        check((value["ssd"] < value["ssd_search"]) == (value["refined"] == 1), f"{name}: refined flag and SSDs")
        for p in ("p_value", "raggedness_p"):
            check(0 <= value[p] <= 1, f"{name}: {p} = {value[p]}")
        for p in ("tau", "theta0", "theta1"):
            for level in (99, 95, 90):
                lo, hi = value[f"{p}_lo{level}"], value[f"{p}_hi{level}"]
                check(lo is None or hi is None or lo <= hi, f"{name}: {p} interval at {level}%")
            # wider intervals hold the narrower ones (sides at a limit are not numbers)
            lows = [v for v in (value[f"{p}_lo99"], value[f"{p}_lo95"], value[f"{p}_lo90"]) if v is not None]
            highs = [v for v in (value[f"{p}_hi90"], value[f"{p}_hi95"], value[f"{p}_hi99"]) if v is not None]
            check(lows == sorted(lows) and highs == sorted(highs), f"{name}: {p} intervals not nested")
        # t = tau / (2u) generations with u = mu x sites, times the generation time in years;
        # a value at a limit gives no time or size.
        u = MU * value["sites"]

        def same(key, expected):
            if value[key] is None:
                return True  # allowed only where not_from_data named it (above)
            return expected is not None and close(value[key], expected, 1e-5)

        def scaled(key, factor):
            return None if value[key] is None else value[key] * factor

        check(same("tau_generations", scaled("tau", 1 / (2 * u))), f"{name}: tau_generations")
        check(same("tau_years", scaled("tau", GENERATION_TIME / (2 * u))), f"{name}: tau_years")
        check(same("tau_years_lo95", scaled("tau_lo95", GENERATION_TIME / (2 * u))), f"{name}: tau_years_lo95")
        check(same("n0", scaled("theta0", 1 / (2 * u))), f"{name}: n0")
        check(same("n1", scaled("theta1", 1 / (2 * u))), f"{name}: n1")
        # A P-value with no replicate as extreme is 1/(N+1) and flagged; the result file keeps 0.
        if row["p_value_below"] == "1":
            check(close(value["p_value"], 1 / (value["replicates_accepted"] + 1), 1e-9),
                  f"{name}: p_value {row['p_value']} flagged below, not 1/(N+1)")
        # The result file, written apart from the JSON, shows the same estimates (6 digits).
        result = os.path.join(work, "results", row["sample"], row["model"], f"{row['sample']}_res.xl")
        with open(result) as handle:
            text = handle.read()
        for label, key in (("Tau=", "tau"), ("Theta_0=", "theta0"), ("Theta=", "theta1")):
            found = re.search(r"\t" + re.escape(label) + r"\t(\S+)", text)
            check(found and close(float(found.group(1)), value[key], 5e-6), f"{name}: {key} differs from {result}")
        found = re.search(r"\nP=(\S+)", text)
        in_file = 0.0 if row["p_value_below"] == "1" else value["p_value"]
        check(found and close(float(found.group(1)), in_file, 5e-6), f"{name}: p_value differs from {result}")
    return rows


def check_tables(work):
    tables = os.path.join(work, "results", "tables")
    made = sorted(os.path.relpath(os.path.join(d, f), tables)
                  for d, _, files in os.walk(tables) for f in files if f.endswith(".txt"))
    expected = sorted(["gamma/alpha0.25_bias0.95/Gam_H357.txt", "gamma/alpha0.25_bias0.95/Gam_H150.txt",
                       "gamma/alpha0.25_bias0.95/Gam_H1200.txt",
                       "homogeneous/bias0.95/H40.txt", "homogeneous/bias0.95/H317.txt",
                       "homogeneous/bias0.95/H110.txt", "homogeneous/bias0.95/H1160.txt"])
    check(made == expected, f"tables {made}, expected {expected}")
    # Each table was made by the command of mismatch's list, which also
    # carries the sample's mean past 959 sites (mutab then warns when its hit
    # columns may be too few). The list of a sample and model, its stats' mean:
    for sample, model, table, folder in (
            ("mandenka1", "gamma", "Gam_H357", "gamma/alpha0.25_bias0.95"),
            ("mito_like", "gamma", "Gam_H1200", "gamma/alpha0.25_bias0.95"),
            ("mito_like", "two_rate", "H1160", "homogeneous/bias0.95")):
        run = os.path.join(work, "results", sample, model)
        with open(os.path.join(run, f"{sample}_tables.tsv")) as handle:
            listed = dict(line.rstrip("\n").split("\t") for line in handle)
        with open(os.path.join(tables, folder, f"{table}.log")) as handle:
            command = handle.readline().split()
        mean = None
        with open(os.path.join(run, f"{sample}_stats.xl")) as handle:
            for line in handle:
                if line.startswith("mean_differences\t"):
                    mean = line.split("\t")[1].strip()
        arguments = listed.get(f"{table}.txt", "").split()
        # "$ mutab --threads 1 <mismatch's arguments> --bias 0.95"
        check(command[2:4] == ["--threads", "1"] and command[4:] == arguments + ["--bias", "0.95"],
              f"{table}: made by {' '.join(command)}, mismatch's list says {arguments}")
        long_table = table != "Gam_H357"
        check(("--sample-mean" in arguments) == long_table
              and (not long_table or arguments[arguments.index("--sample-mean") + 1] == mean),
              f"{sample}/{model}: --sample-mean of {arguments} and the mean {mean}")
    # The three Mandenka groups read one table through links.
    for group in ("mandenka1", "mandenka2", "mandenka3"):
        link = os.path.join(work, "results", group, "gamma", "Gam_H357.txt")
        check(os.path.samefile(link, os.path.join(tables, "gamma/alpha0.25_bias0.95/Gam_H357.txt")),
              f"{link} is not the shared table")


def check_repeat_alone(work):
    """The log's first line repeats the fit: in a fresh folder with the same
    input and table it gives the same result file, also on one thread."""
    run_dir = os.path.join(work, "results", "small_expansion", "gamma")
    with open(os.path.join(run_dir, "taufit.log")) as handle:
        first = handle.readline()
    found = re.match(r"\$ cd (\S+) && (.*)$", first.rstrip("\n"))
    if not check(found and " --threads 2 " in found.group(2), f"taufit.log does not start with the command: {first!r}"):
        return
    for threads in ("2", "1"):
        fresh = os.path.join(work, "repeat-" + threads)
        os.makedirs(fresh)
        for name in ("small_expansion.txt", "Gam_H150.txt"):
            shutil.copy(os.path.join(run_dir, name), fresh)
        command = found.group(2).replace(" --threads 2 ", f" --threads {threads} ")
        subprocess.run(command, shell=True, cwd=fresh, stdout=subprocess.DEVNULL, check=True)
        for name in ("small_expansion_res.xl", "glob_res.xl"):
            with open(os.path.join(run_dir, name), "rb") as a, open(os.path.join(fresh, name), "rb") as b:
                check(a.read() == b.read(), f"{name} repeated alone on {threads} thread(s) differs")


def check_figures(work):
    paths = [os.path.join(work, "results", s, m, "fit.png") for s in SAMPLES for m in MODELS]
    paths.append(os.path.join(work, "results", "overview.png"))
    for path in paths:
        ok = os.path.isfile(path) and os.path.getsize(path) > 1000
        if ok:
            with open(path, "rb") as handle:
                ok = handle.read(8) == b"\x89PNG\r\n\x1a\n"
        check(ok, f"{path} is not a PNG figure")


class ReportPage(html.parser.HTMLParser):
    """The study table of report.html ({(sample, model): {column: value}},
    from its data-column cells), its section headings and its images."""

    def __init__(self, text):
        super().__init__()
        self.rows, self.headings, self.images = {}, [], []
        self._in_study = self._in_row = self._heading = False
        self._names, self._cells, self._text = [], {}, None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "table" and attrs.get("class") == "study":
            self._in_study = True
        elif tag == "tr" and self._in_study:
            self._in_row, self._names, self._cells = True, [], {}
        elif tag == "td" and self._in_row and attrs.get("class") == "name":
            self._text = ""
        elif tag == "img":
            self.images.append(attrs.get("src") or "")
        elif tag in ("h2", "h3"):  # a sample's section (h2) and its fits (h3)
            self._heading = ""
        if self._in_row and "data-column" in attrs:
            self._cells[attrs["data-column"]] = attrs.get("data-value")

    def handle_endtag(self, tag):
        if tag == "table":
            self._in_study = False
        elif tag == "tr" and self._in_row:
            self._in_row = False
            if len(self._names) >= 2:
                self.rows[self._names[0], self._names[1]] = self._cells
        elif tag == "td" and self._text is not None:
            self._names.append(self._text.strip())
            self._text = None
        elif tag in ("h2", "h3") and self._heading is not False:
            self.headings.append(self._heading.strip())
            self._heading = False

    def handle_data(self, data):
        if self._text is not None:
            self._text += data
        if self._heading is not False:
            self._heading += data


def check_report(work, rows):
    path = os.path.join(work, "results", "report.html")
    if not check(os.path.isfile(path), "no report.html"):
        return
    with open(path, encoding="utf-8") as handle:
        page = ReportPage(handle.read())
    fits = [(s, m) for s in SAMPLES for m in MODELS]
    check(sorted(page.rows) == sorted(fits), f"report rows {sorted(page.rows)}")
    for sample, model in fits:
        check(f"{sample}, {model}" in page.headings, f"report has no section of {sample}, {model}")
    # A figure per fit and the overview, embedded as PNG.
    check(len(page.images) == len(fits) + 1, f"report has {len(page.images)} images, not {len(fits) + 1}")
    for src in page.images:
        data = base64.b64decode(src.split(",", 1)[1]) if src.startswith("data:image/png;base64,") else b""
        check(data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 1000, f"report image is not an embedded PNG: {src[:50]}")
    # Every number of its table equals the summary's value of that column.
    summary = {(row["sample"], row["model"]): row for row in rows}
    compared = 0
    for key, cells in page.rows.items():
        row = summary.get(key, {})
        for column, value in cells.items():
            expected = row.get(column)
            if not check(expected is not None, f"report column {column} is not in summary.tsv"):
                continue
            same = value == expected == "NA" or (value != "NA" and expected != "NA" and float(value) == float(expected))
            check(same, f"report {key} {column} = {value}, summary.tsv has {expected}")
            compared += 1
    shown = {column for cells in page.rows.values() for column in cells}
    for column in ("tau", "theta0", "theta1", "ssd", "p_value", "raggedness_p", "replicates_accepted"):
        check(column in shown, f"report's table has no column {column}")
    check(compared >= len(fits) * len(shown), f"only {compared} numbers of the report compared with summary.tsv")


# The study table's columns that summary.tsv has under another name (the
# others have the same name in both).
STUDY_TO_SUMMARY = {"fit_test_p": "p_value", "fit_test_p_below": "p_value_below",
                    "expansion_time_years": "tau_years", "expansion_time_years_lo95": "tau_years_lo95",
                    "expansion_time_years_hi95": "tau_years_hi95",
                    "expansion_time_generations": "tau_generations",
                    "bootstrap_replicates": "replicates_accepted"}


def check_study_table(work, rows):
    """study-table.tsv: one row per sample and model, unique column names, its
    numbers those of summary.tsv; the Markdown and LaTeX tables have a line per
    row; report.html has each sample's diversity and neutrality tests."""
    base = os.path.join(work, "results", "study-table")
    if not check(all(os.path.isfile(base + ext) for ext in (".tsv", ".md", ".tex")), "no study table"):
        return
    with open(base + ".tsv", newline="") as handle:
        header = handle.readline().rstrip("\n").split("\t")
        handle.seek(0)
        table = list(csv.DictReader(handle, delimiter="\t"))
    check(len(set(header)) == len(header), f"study table columns are not unique: {header}")
    summary = {(row["sample"], row["model"]): row for row in rows}
    check(sorted((r["sample"], r["model"]) for r in table) == sorted(summary), "study table rows")
    compared = 0
    for row in table:
        expected_row = summary.get((row["sample"], row["model"]), {})
        for column, value in row.items():
            other = STUDY_TO_SUMMARY.get(column, column)
            if column in ("sample", "model") or other not in expected_row:
                continue
            expected = expected_row[other]
            parameter, _, side = column.rpartition("_")
            if value == "NA" and side in ("lo95", "hi95") and row.get(parameter + "_not_bounded") in (
                    "both", "lower" if side == "lo95" else "upper"):
                continue  # a bound set by the search or the cap: no number in the study table
            # The summary has mismatch's statistics file's 6 digits.
            same = value == expected or (value not in ("NA", "") and expected not in ("NA", "")
                                         and close(float(value), float(expected), 5e-6))
            check(same, f"study table {row['sample']}/{row['model']} {column} = {value}, summary {other} = {expected}")
            compared += 1
    check(compared >= len(table) * 20, f"only {compared} numbers of the study table compared with summary.tsv")
    with open(base + ".md", encoding="utf-8") as handle:
        markdown = handle.read()
    for row in table:
        check(re.search(r"^\| " + re.escape(row["sample"]) + r" \| " + re.escape(row["model"]) + r" \|",
                        markdown, re.M), f"study-table.md has no row {row['sample']}/{row['model']}")
    with open(base + ".tex", encoding="utf-8") as handle:
        tex = handle.read()
    check("\\toprule" in tex and tex.count("\\\\") >= len(table) + 1, "study-table.tex has no table of the rows")
    with open(os.path.join(work, "results", "report.html"), encoding="utf-8") as handle:
        page = handle.read()
    check("Diversity and neutrality tests" in page, "report.html has no diversity and neutrality table")
    for sample in SAMPLES:
        check(f'<td class="name">{sample}</td>' in page, f"report.html has no diversity row of {sample}")
    # The AMOVA of the three Mandenka groups: its tables, its heat map, its
    # section of the page and its table in the study table.
    amova = os.path.join(work, "results", "amova")
    check(all(os.path.isfile(os.path.join(amova, f)) for f in
              ("amova_amova.tsv", "amova_pairwise.tsv", "amova.json", "phi_st.png")),
          "results/amova lacks a table, the document or the heat map")
    check("Differences between groups: AMOVA" in page, "report.html has no AMOVA section")
    check("| among groups |" in markdown, "study-table.md has no AMOVA table")


def local(args):
    work = tempfile.mkdtemp(prefix="workflow-test-")
    # A taufit that fails for one fit while the marker file exists: the same
    # program (so the same job settings) for both runs.
    marker = os.path.join(work, "fail-once")
    open(marker, "w").close()
    wrapper = os.path.join(work, "taufit-fails-once")
    with open(wrapper, "w") as handle:
        handle.write("#!/bin/sh\n"
                     f'case "$(pwd -P)" in */{FAILING_FIT}) [ -e "{marker}" ] && '
                     '{ echo "injected failure"; exit 1; } ;; esac\n'
                     f'exec "{args.taufit}" "$@"\n')
    os.chmod(wrapper, 0o755)
    base = setup(args, work, taufit=wrapper)

    first, first_seconds = run(base + ["--cores", "2", "--keep-going"], work, expect_ok=False)
    check(first.returncode != 0, "the first run did not report the failed fit")
    for s in SAMPLES:
        for m in MODELS:
            exists = os.path.isfile(os.path.join(work, "results", s, m, "fit.json"))
            check(exists == (f"{s}/{m}" != FAILING_FIT), f"{s}/{m}: fit.json exists: {exists}")
    check(not os.path.exists(os.path.join(work, "results", "summary.tsv")), "summary made despite a failed fit")

    os.remove(marker)
    plan, _ = run(base + ["-n"], work)
    jobs = planned_jobs(plan.stdout)
    check(jobs == {"all": 1, "figure": 1, "overview": 1, "summary": 1, "taufit": 1, "report": 1,
                   "study_table": 1},
          f"after one failed fit the rerun plans {jobs}")

    second, second_seconds = run(base + ["--cores", "2"], work)
    third, _ = run(base + ["-n"], work)
    check("Nothing to be done" in third.stdout, "a complete run still plans jobs:\n" + third.stdout)

    rows = check_summary(work)
    check_tables(work)
    check_figures(work)
    check_repeat_alone(work)
    check_report(work, rows)
    check_study_table(work, rows)

    print(f"workflow: first run {first_seconds:.1f} s (all jobs but the failing fit), "
          f"second run {second_seconds:.1f} s (that fit and the merge), --cores 2")
    with open(os.path.join(work, "results", "summary.tsv")) as handle:
        print(handle.read(), end="")
    if failures:
        print(f"{len(failures)} check(s) failed; the run is kept in {work}")
        return 1
    shutil.rmtree(work)
    return 0


def slurm_dry_run(args):
    work = tempfile.mkdtemp(prefix="workflow-slurm-")
    base = setup(args, work)
    plan, _ = run(base + ["-n", "--profile", args.profile], work)
    jobs = planned_jobs(plan.stdout)
    fits = len(SAMPLES) * len(MODELS)
    # The tables a fit needs are known once its alignment is read (a checkpoint).
    # The grouped alignment's AMOVA and its heat map: one job each.
    check(jobs == {"all": 1, "mismatch": fits, "taufit": fits, "figure": fits, "summary": 1, "overview": 1,
                   "report": 1, "study_table": 1, "amova": 1, "amova_figure": 1},
          f"the Slurm dry run plans {jobs}")
    resources = [line for line in plan.stdout.splitlines() if line.strip().startswith("resources:")]
    check(resources and all("slurm_partition=" in line for line in resources),
          "jobs without a Slurm partition")
    check(any("runtime=" in line and "mem_mb=" in line for line in resources), "jobs without runtime and memory")
    check(not os.path.exists(os.path.join(work, "results")), "the dry run wrote results")
    if failures:
        print(plan.stdout)
        print(f"{len(failures)} check(s) failed; kept in {work}")
        return 1
    shutil.rmtree(work)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=("local", "slurm-dry-run"))
    parser.add_argument("--snakemake", default="snakemake")
    parser.add_argument("--snakefile", required=True)
    parser.add_argument("--profile", required=True)
    parser.add_argument("--data", required=True, help="tests/data/workflow")
    parser.add_argument("--mandenka", required=True)
    parser.add_argument("--mismatch", required=True)
    parser.add_argument("--mutab", required=True)
    parser.add_argument("--taufit", required=True)
    parser.add_argument("--plot", required=True)
    args = parser.parse_args()
    return local(args) if args.mode == "local" else slurm_dry_run(args)


if __name__ == "__main__":
    sys.exit(main())
