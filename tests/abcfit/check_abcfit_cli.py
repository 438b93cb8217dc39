#!/usr/bin/python3
"""abcfit end to end, in a temporary folder: option errors, a run on part of
the Mandenka sample (the JSON document against its schema, the intervals
ordered and inside the priors, the probabilities adding up), the same
results with one thread, a table built in chunks and merged equal to the
table built whole (byte for byte) and giving the same analysis, a table
refused for another sample, one analysis per group, and the figure.

    check_abcfit_cli.py ABCFIT_BIN SOURCE_DIR

Exit status 0 when all holds, 1 otherwise, 77 (skipped) without jsonschema.
"""
import json
import math
import os
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed: skipped")
    sys.exit(77)

binary, source = sys.argv[1:3]
schema = json.load(open(os.path.join(source, "schema", "abcfit-result.schema.json")))
problems = []


def run(args, cwd):
    return subprocess.run([binary] + args, cwd=cwd, capture_output=True, text=True, timeout=600)


def check(condition, what):
    if not condition:
        problems.append(what)


def without_seconds(doc):
    for s in doc["samples"]:
        if "table" in s:
            s["table"]["seconds"] = None
    return doc


with tempfile.TemporaryDirectory(prefix="abcfit-") as tmp:
    # Part of the Mandenka sample (40 sequences), and the whole of it.
    lines = open(os.path.join(source, "examples", "mandenka_hvs1.fasta")).read().split(">")[1:]
    with open(os.path.join(tmp, "part.fasta"), "w") as f:
        for record in lines[:40]:
            f.write(">" + record)
    whole = os.path.join(source, "examples", "mandenka_hvs1.fasta")

    # Option errors: status 2 and a message naming the option.
    for args, text in [
        (["--tolerance", "0", "part.fasta"], "--tolerance"),
        (["--models", "logistic", "part.fasta"], "unknown model"),
        (["--prior", "tau=5:1", "part.fasta"], "LOW:HIGH"),
        (["--prior", "demographic.M=1:2", "part.fasta"], "no model"),
        (["--chunk", "3/2", "--write-table", "x", "part.fasta"], "--chunk"),
        (["--chunk", "1/2", "part.fasta"], "--write-table"),
        (["--gamma", "1", "--gamma-prior", "0.1:1", "part.fasta"], "together"),
        (["--statistics", "mean,nonsense", "part.fasta"], "nonsense"),
        (["--simulations", "5", "part.fasta"], "--simulations"),
        ([], "no alignment"),
    ]:
        r = run(args, tmp)
        expected = 1 if "no model" in text else 2
        check(r.returncode == expected and text in r.stderr,
              f"{args}: status {r.returncode}, stderr {r.stderr!r}")
    r = run(["--help"], tmp)
    check(r.returncode == 0 and "--validate" in r.stdout and "--read-table" in r.stdout, "--help")

    common = ["--simulations", "3000", "--seed", "5", "--predictive", "50"]
    r = run(common + ["--threads", "2", "--validate", "40", "--json", "a.json", "--write-table", "t.tab",
                      "part.fasta"], tmp)
    check(r.returncode == 0, f"run: status {r.returncode}: {r.stderr}")
    check("probability" in r.stdout and "validation on 40" in r.stdout, "console: " + r.stdout[-400:])
    a = json.load(open(os.path.join(tmp, "a.json")))
    try:
        jsonschema.validate(a, schema)
    except jsonschema.ValidationError as e:
        problems.append(f"schema: {e.message}")
    sample = a["samples"][0]
    check(sample["sequences"] == 40 and sample["sites"] == 357, "shape")
    total = sum(m["probability"] for m in sample["models"])
    check(abs(total - 1) < 1e-9, f"probabilities add up to {total}")
    check(abs(sum(m["raw_share"] for m in sample["models"]) - 1) < 1e-9, "raw shares")
    for m in sample["models"]:
        for p in m["parameters"]:
            lo, hi = p["prior"]
            # A side at the prior's edge is null, flagged in at_prior_edge; the
            # others are ordered within the prior.
            for level in ("interval50", "interval90", "interval95"):
                for side in (0, 1):
                    check((p[level][side] is None) == p["at_prior_edge"][level][side],
                          f"{m['name']} {p['name']} {level}: null without its flag or the reverse")
            seq = [lo, p["interval95"][0], p["interval90"][0], p["interval50"][0], p["median"],
                   p["interval50"][1], p["interval90"][1], p["interval95"][1], hi]
            seq = [x for x in seq if x is not None]
            check(all(x <= y * (1 + 1e-12) for x, y in zip(seq, seq[1:])),
                  f"{m['name']} {p['name']}: not ordered within the prior: {seq}")
    check(len(sample["validation"]["coverage"]) == 11, "coverage rows")
    check(sum(map(sum, sample["validation"]["confusion"])) == 40, "confusion total")

    # One thread: the same document (but the time).
    r = run(common + ["--threads", "1", "--validate", "40", "--json", "b.json", "part.fasta"], tmp)
    b = json.load(open(os.path.join(tmp, "b.json")))
    check(without_seconds(a) == without_seconds(b), "one thread gives another document")

    # Chunks, merged: the same table, byte for byte, and the same analysis.
    for i in (1, 2, 3):
        r = run(common + ["--chunk", f"{i}/3", "--write-table", f"c{i}.tab", "part.fasta"], tmp)
        check(r.returncode == 0, f"chunk {i}: {r.stderr}")
    r = run(["--merge", "c3.tab,c1.tab", "--merge", "c2.tab", "--write-table", "m.tab"], tmp)
    check(r.returncode == 0, f"merge: {r.stderr}")
    t1 = open(os.path.join(tmp, "t.tab"), "rb").read()
    t2 = open(os.path.join(tmp, "m.tab"), "rb").read()
    check(t1 == t2, "merged chunks differ from the whole table")
    r = run(["--seed", "5", "--predictive", "50", "--read-table", "m.tab", "--validate", "40", "--json", "c.json",
             "part.fasta"], tmp)
    check(r.returncode == 0, f"read-table: {r.stderr}")
    c = json.load(open(os.path.join(tmp, "c.json")))
    check(c["samples"][0]["models"] == a["samples"][0]["models"], "the read table gives another analysis")
    check(c["samples"][0]["validation"] == a["samples"][0]["validation"], "the read table validates otherwise")
    # A chunk missing; a table for another sample; other rates.
    r = run(["--merge", "c1.tab,c2.tab", "--write-table", "bad.tab"], tmp)
    check(r.returncode == 1 and "missing" in r.stderr, f"merge with a chunk missing: {r.stderr}")
    r = run(["--read-table", "t.tab", whole], tmp)
    check(r.returncode == 1 and "119" in r.stderr, f"table of another sample: {r.stderr}")
    r = run(["--read-table", "t.tab", "--bias", "0.9", "part.fasta"], tmp)
    check(r.returncode == 1 and "transition" in r.stderr, f"table of other rates: {r.stderr}")

    # A table that cannot be written: status 4.
    r = run(["--simulations", "20", "--seed", "1", "--write-table", os.path.join(tmp, "no", "such", "t.tab"),
             "part.fasta"], tmp)
    check(r.returncode == 4 and "could not write the table" in r.stderr, f"unwritable table: {r.returncode} {r.stderr}")

    # Groups: one analysis each.
    with open(os.path.join(tmp, "groups.txt"), "w") as f:
        for i, record in enumerate(lines[:40]):
            f.write(record.split()[0] + "\t" + ("north" if i % 2 else "south") + "\n")
    r = run(common + ["--groups", "groups.txt", "--json", "g.json", "part.fasta"], tmp)
    check(r.returncode == 0, f"groups: {r.stderr}")
    g = json.load(open(os.path.join(tmp, "g.json")))
    check([s["group"] for s in g["samples"]] == ["south", "north"] and
          all(s["sequences"] == 20 for s in g["samples"]), "groups in the document")
    # A table per group: read back on the group's own sequences, the group's analysis.
    r = run(common + ["--groups", "groups.txt", "--write-table", "gt.tab", "part.fasta"], tmp)
    check(r.returncode == 0 and "wrote gt.tab.south" in r.stdout and "wrote gt.tab.north" in r.stdout,
          f"tables per group: {r.returncode} {r.stdout} {r.stderr}")
    with open(os.path.join(tmp, "north.fasta"), "w") as f:
        for i, record in enumerate(lines[:40]):
            if i % 2:
                f.write(">" + record)
    r = run(["--seed", "5", "--predictive", "50", "--read-table", "gt.tab.north", "--json", "n.json",
             "north.fasta"], tmp)
    check(r.returncode == 0, f"a group's table read back: {r.stderr}")
    n = json.load(open(os.path.join(tmp, "n.json")))
    check(n["samples"][0]["models"] == g["samples"][1]["models"], "a group's table gives another analysis")
    # Two group names that make one file name are refused before anything is written.
    with open(os.path.join(tmp, "clash.txt"), "w") as f:
        for i, record in enumerate(lines[:40]):
            f.write(record.split()[0] + "\t" + ("a b" if i % 2 else "a/b") + "\n")
    r = run(common + ["--groups", "clash.txt", "--write-table", "ct.tab", "part.fasta"], tmp)
    check(r.returncode == 1 and "would write one table file" in r.stderr and
          not os.path.exists(os.path.join(tmp, "ct.tab.a_b")), f"clashing group names: {r.returncode} {r.stderr}")

    # The figure.
    plot = os.path.join(source, "scripts", "plot-abcfit")
    r = subprocess.run(["/usr/bin/python3", plot, "a.json", "-o", "f.png"], cwd=tmp, capture_output=True, text=True)
    check(r.returncode == 0 and os.path.getsize(os.path.join(tmp, "f.png")) > 10000, f"figure: {r.stderr}")

    # The report's section and the study table's columns from the document.
    report = os.path.join(source, "scripts", "report")
    mismatch = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(binary))), "mismatch", "mismatch")
    subprocess.run([mismatch, "--seed", "1", "--simulations", "10", "--json", "mm.json", "-o", tmp, "part.fasta"],
                   cwd=tmp, capture_output=True)
    r = subprocess.run(["/usr/bin/python3", report, "-o", "page.html", "--table", "study", "--mismatch", "mm.json",
                        "--abcfit", "part", "a.json"], cwd=tmp, capture_output=True, text=True)
    check(r.returncode == 0, f"report: {r.stderr}")
    if r.returncode == 0:
        page = open(os.path.join(tmp, "page.html"), encoding="utf-8").read()
        check("Approximate Bayesian computation" in page and "Validation: " in page and "demographic" in page,
              "the report has no abcfit section")
        header = open(os.path.join(tmp, "study.tsv")).readline().rstrip("\n").split("\t")
        check("abc_p_demographic" in header and "abc_p_spatial" in header, f"study table columns: {header}")

for p in problems:
    print("FAIL:", p)
sys.exit(1 if problems else 0)
