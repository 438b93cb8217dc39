#!/usr/bin/python3
"""mismatch --json and NAME_groups.tsv on the bundled alignment split into
groups: the document against schema/mismatch-result.schema.json, the table
against the document, a group too small for the tests written as null/NA.

  check_mismatch_json.py MISMATCH_BIN ALIGNMENT SCHEMA

Exit status 0 when all holds, 1 otherwise, 77 (skipped) without jsonschema.
"""
import csv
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

binary, alignment, schema_path = sys.argv[1:4]
names = [line[1:].split()[0] for line in open(alignment) if line.startswith(">")]
problems = []
with tempfile.TemporaryDirectory() as tmp:
    groups = os.path.join(tmp, "groups.txt")
    with open(groups, "w") as f:
        for i, name in enumerate(names):
            group = "tiny" if i < 3 else ("north" if i % 2 else "south")
            f.write(f"{name}\t{group}\n")
    out = os.path.join(tmp, "doc.json")
    run = subprocess.run([binary, "--seed", "3", "--simulations", "100", "--groups", groups,
                          "--json", out, "-o", tmp, "--prefix", "m", alignment],
                         capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stdout, run.stderr)
        sys.exit(1)
    doc = json.load(open(out))
    rows = list(csv.DictReader(open(os.path.join(tmp, "m_groups.tsv")), delimiter="\t"))

jsonschema.validate(doc, json.load(open(schema_path)))
by_group = {s["group"]: s for s in doc["samples"]}
if [r["group"] for r in rows] != ["tiny", "north", "south"] or list(by_group) != ["tiny", "north", "south"]:
    problems.append("groups or their order")


def same(text, value):
    if value is None:
        return text == "NA"
    return math.isclose(float(text), value, rel_tol=5e-6, abs_tol=1e-12)


for row in rows:
    s = by_group[row["group"]]
    st, ne = s["statistics"], s["neutrality"]
    pairs = {
        "sequences": s["sequences"], "sites_used": s["sites_used"],
        "segregating_sites": st["segregating_sites"], "haplotypes": st["haplotypes"],
        "test_sites": ne["sites"]["used"],
    }
    for key in ("mean_differences", "haplotype_diversity", "nucleotide_diversity", "theta_s", "theta_pi"):
        pairs[key] = st[key]["value"]
        pairs[key + "_sd"] = st[key]["sd"]
    for key in ("tajima_d", "fu_fs", "fu_li_d_star", "fu_li_f_star", "r2"):
        pairs[key] = ne[key]["value"]
        pairs[key + "_p"] = ne[key]["p_value"]
    for key, value in pairs.items():
        if not same(row[key], value):
            problems.append(f"{row['group']} {key}: table {row[key]}, document {value}")

tiny = by_group["tiny"]["neutrality"]
if any(tiny[k]["value"] is not None or tiny[k]["p_value"] is not None
       for k in ("tajima_d", "fu_li_d_star", "fu_li_f_star", "r2")):
    problems.append("three sequences: the tests should be null")
if by_group["north"]["sequences"] + by_group["south"]["sequences"] + 3 != len(names):
    problems.append("sequence counts")
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
