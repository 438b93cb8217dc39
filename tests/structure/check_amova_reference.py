#!/usr/bin/python3
"""mismatch --amova on the eight Tishkoff et al. (2007) populations against a
re-derivation with numpy: distances (number of differences over the sites
where both sequences have a base, gaps missing), then the sums of squares,
variance components and Phi statistics of Excoffier, Smouse and Quattro
(1992), two levels and three levels (language families as regions), and the
pairwise Phi_ST with the mean differences between and within groups.  The
three-level run's --json document is checked against the schema (when
python3-jsonschema is there) and against the two tables.

  check_amova_reference.py MISMATCH_BIN DATA_DIR SCHEMA

Exit status 0 when every number agrees, 1 otherwise.
"""
import csv
import gzip
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

binary, data, schema_path = sys.argv[1:4]
fasta = os.path.join(data, "tishkoff2007_control_region.fasta.gz")
groups_file = os.path.join(data, "tishkoff2007_groups.txt")
regions_file = os.path.join(data, "tishkoff2007_regions.txt")


def read_fasta(path):
    names, seqs = [], []
    with gzip.open(path, "rt") as f:
        for line in f:
            line = line.strip()
            if line.startswith(">"):
                names.append(line[1:].split()[0])
                seqs.append([])
            elif line:
                seqs[-1].append(line.upper())
    return names, ["".join(s) for s in seqs]


names, seqs = read_fasta(fasta)
group_of = dict(line.split("\t") for line in open(groups_file).read().splitlines() if line)
region_of = dict(line.split("\t") for line in open(regions_file).read().splitlines() if line)
group_names = []
for name in names:
    g = group_of[name]
    if g not in group_names:
        group_names.append(g)

# Sequences in the alignment's order; group labels.
codes = np.array([[{"A": 0, "C": 1, "G": 2, "T": 3}.get(c, -1) for c in s] for s in seqs])
labels = np.array([group_names.index(group_of[n]) for n in names])
known = codes >= 0
# d_ij: sites where both have a base and the bases differ.
n = len(names)
D = np.zeros((n, n))
for i in range(n):
    both = known[i] & known
    D[i] = np.sum(both & (codes[i] != codes), axis=1)
assert np.allclose(D, D.T)


def ssd(members):
    """Excoffier et al. (1992), eq. 8: SSD = (1 / 2N) sum_i sum_j d_ij over the set."""
    sub = D[np.ix_(members, members)]
    return sub.sum() / (2.0 * len(members))


def two_level(labels, which):
    members = [np.flatnonzero(labels == g) for g in which]
    every = np.concatenate(members)
    N, G = len(every), len(members)
    sizes = np.array([len(m) for m in members], dtype=float)
    ss_total = ssd(every)
    ss_within = sum(ssd(m) for m in members)
    ss_among = ss_total - ss_within
    n0 = (N - np.sum(sizes ** 2) / N) / (G - 1)
    s2_w = ss_within / (N - G)
    s2_a = (ss_among / (G - 1) - s2_w) / n0
    return {"ss": [ss_among, ss_within, ss_total], "df": [G - 1, N - G, N - 1],
            "sigma": [s2_a, s2_w], "phi_st": s2_a / (s2_a + s2_w)}


def three_level(labels):
    regions = sorted(set(region_of[g] for g in group_names))
    N, G, R = n, len(group_names), len(regions)
    members = {g: np.flatnonzero(labels == k) for k, g in enumerate(group_names)}
    in_region = {r: [g for g in group_names if region_of[g] == r] for r in regions}
    region_members = {r: np.concatenate([members[g] for g in in_region[r]]) for r in regions}
    ss_total = ssd(np.arange(N))
    ss_within = sum(ssd(members[g]) for g in group_names)
    ss_regions_within = sum(ssd(region_members[r]) for r in regions)
    ss_a = ss_total - ss_regions_within
    ss_b = ss_regions_within - ss_within
    ss_c = ss_within
    size = {g: float(len(members[g])) for g in group_names}
    Nr = {r: sum(size[g] for g in in_region[r]) for r in regions}
    nested = sum(sum(size[g] ** 2 for g in in_region[r]) / Nr[r] for r in regions)
    # Table 1 of Excoffier et al. (1992).
    c_n = (N - nested) / (G - R)
    c_n1 = (nested - sum(v ** 2 for v in size.values()) / N) / (R - 1)
    c_n2 = (N - sum(v ** 2 for v in Nr.values()) / N) / (R - 1)
    ms_a, ms_b, ms_c = ss_a / (R - 1), ss_b / (G - R), ss_c / (N - G)
    s2_c = ms_c
    s2_b = (ms_b - s2_c) / c_n
    s2_a = (ms_a - s2_c - c_n1 * s2_b) / c_n2
    total = s2_a + s2_b + s2_c
    return {"ss": [ss_a, ss_b, ss_c, ss_total], "df": [R - 1, G - R, N - G, N - 1],
            "sigma": [s2_a, s2_b, s2_c], "phi_ct": s2_a / total,
            "phi_sc": s2_b / (s2_b + s2_c), "phi_st": (s2_a + s2_b) / total}


problems = []


def close(what, got, want, rel=1e-8):
    if not np.isclose(float(got), want, rtol=rel, atol=1e-9):
        problems.append(f"{what}: mismatch gives {got}, the re-derivation {want}")


def run(extra, tmp, prefix):
    doc = os.path.join(tmp, prefix + ".json")
    cmd = [binary, "--seed", "5", "--simulations", "10", "--permutations", "200", "--groups",
           groups_file, "-o", tmp, "--prefix", prefix, "--json", doc] + extra + [fasta]
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        print(r.stdout, r.stderr)
        sys.exit(1)
    rows = list(csv.DictReader(open(os.path.join(tmp, prefix + "_amova.tsv")), delimiter="\t"))
    pairs = list(csv.DictReader(open(os.path.join(tmp, prefix + "_pairwise.tsv")), delimiter="\t"))
    return rows, pairs, json.load(open(doc))


with tempfile.TemporaryDirectory() as tmp:
    rows2, pairs, _ = run(["--amova"], tmp, "two")
    rows3, pairs3, doc3 = run(["--regions", regions_file], tmp, "three")

ref = two_level(labels, range(len(group_names)))
if [r["source"] for r in rows2] != ["among groups", "within groups", "total"]:
    problems.append("two levels: the rows")
for k, r in enumerate(rows2):
    close(f"two levels {r['source']} SSD", r["sum_of_squares"], ref["ss"][k])
    if int(r["df"]) != ref["df"][k]:
        problems.append(f"two levels {r['source']} df {r['df']}")
close("two levels sigma2 among", rows2[0]["variance_component"], ref["sigma"][0])
close("two levels sigma2 within", rows2[1]["variance_component"], ref["sigma"][1])
close("two levels percent among", rows2[0]["percent"], 100 * ref["sigma"][0] / sum(ref["sigma"]))
close("Phi_ST", rows2[0]["phi_value"], ref["phi_st"])
print(f"two levels: Phi_ST {ref['phi_st']:.6f}, SSD among {ref['ss'][0]:.4f}")

ref3 = three_level(labels)
if [r["source"] for r in rows3] != ["among regions", "among groups within regions",
                                   "within groups", "total"]:
    problems.append("three levels: the rows")
for k, r in enumerate(rows3):
    close(f"three levels {r['source']} SSD", r["sum_of_squares"], ref3["ss"][k])
    if int(r["df"]) != ref3["df"][k]:
        problems.append(f"three levels {r['source']} df {r['df']}")
    if k < 3:
        close(f"three levels {r['source']} sigma2", r["variance_component"], ref3["sigma"][k])
for k, name in enumerate(["Phi_CT", "Phi_SC", "Phi_ST"]):
    if rows3[k]["phi"] != name:
        problems.append(f"three levels: row {k} carries {rows3[k]['phi']}, not {name}")
    close(name, rows3[k]["phi_value"], ref3[name.lower()])
print(f"three levels: Phi_CT {ref3['phi_ct']:.6f}, Phi_SC {ref3['phi_sc']:.6f}, "
      f"Phi_ST {ref3['phi_st']:.6f}")

if len(pairs) != len(group_names) * (len(group_names) - 1) // 2:
    problems.append(f"{len(pairs)} pairwise rows")
for p in pairs:
    a, b = group_names.index(p["group_1"]), group_names.index(p["group_2"])
    if a >= b:
        problems.append(f"pair order {p['group_1']} {p['group_2']}")
    r = two_level(labels, [a, b])
    close(f"Phi_ST {p['group_1']}-{p['group_2']}", p["phi_st"], r["phi_st"])
    ma, mb = np.flatnonzero(labels == a), np.flatnonzero(labels == b)
    between = D[np.ix_(ma, mb)].mean()
    wa = D[np.ix_(ma, ma)].sum() / (len(ma) * (len(ma) - 1))
    wb = D[np.ix_(mb, mb)].sum() / (len(mb) * (len(mb) - 1))
    close(f"mean between {a}-{b}", p["mean_between"], between)
    close(f"mean within {a}", p["mean_within_1"], wa)
    close(f"mean within {b}", p["mean_within_2"], wb)
    close(f"corrected {a}-{b}", p["corrected_between"], between - (wa + wb) / 2)
    if int(p["sequences_1"]) != len(ma) or int(p["sequences_2"]) != len(mb):
        problems.append(f"sizes of {a}-{b}")

# Complete deletion: the columns where every sequence has a base.
complete = known.all(axis=0)
Dc = np.zeros((n, n))
for i in range(n):
    Dc[i] = np.sum(codes[i, complete] != codes[:, complete], axis=1)
D_pairwise, D = D, Dc
ref_c = two_level(labels, range(len(group_names)))
D = D_pairwise
with tempfile.TemporaryDirectory() as tmp:
    rows_c, _, _ = run(["--amova", "--complete-deletion"], tmp, "complete")
for k, r in enumerate(rows_c):
    close(f"complete deletion {r['source']} SSD", r["sum_of_squares"], ref_c["ss"][k])
close("complete deletion Phi_ST", rows_c[0]["phi_value"], ref_c["phi_st"])
print(f"complete deletion ({int(complete.sum())} columns): Phi_ST {ref_c['phi_st']:.6f}")

# The same groups as haplotypes with their counts (--haplotypes, --counts):
# the same sums of squares, components and Phi (the P-values may differ: the
# sequences come in another order).
with tempfile.TemporaryDirectory() as tmp:
    haplotype_of, counts = {}, {}
    for name, seq in zip(names, seqs):
        h = haplotype_of.setdefault(seq, f"h{len(haplotype_of)}")
        counts.setdefault(h, {g: 0 for g in group_names})[group_of[name]] += 1
    with open(os.path.join(tmp, "haps.fasta"), "w") as f:
        for seq, h in haplotype_of.items():
            f.write(f">{h}\n{seq}\n")
    with open(os.path.join(tmp, "counts.tsv"), "w") as f:
        f.write("haplotype\t" + "\t".join(group_names) + "\n")
        for h, c in counts.items():
            f.write(h + "\t" + "\t".join(str(c[g]) for g in group_names) + "\n")
    r = subprocess.run([binary, "--seed", "5", "--simulations", "10", "--permutations", "20",
                        "--amova", "--haplotypes", os.path.join(tmp, "haps.fasta"), "--counts",
                        os.path.join(tmp, "counts.tsv"), "-o", tmp, "--prefix", "hc"],
                       capture_output=True, text=True)
    if r.returncode != 0:
        problems.append("--haplotypes --counts --amova: " + r.stderr)
    else:
        rows_hc = list(csv.DictReader(open(os.path.join(tmp, "hc_amova.tsv")), delimiter="\t"))
        for a, b in zip(rows_hc, rows2):
            for key in ("source", "df", "sum_of_squares", "variance_component", "phi_value"):
                if a[key] != b[key]:
                    problems.append(f"haplotypes with counts: {a['source']} {key} {a[key]}, "
                                    f"alignment {b[key]}")

# The document against its schema and the tables.
try:
    import jsonschema
    jsonschema.validate(doc3, json.load(open(schema_path)))
except ImportError:
    print("python3-jsonschema is not installed: the schema is not checked")
st = doc3["structure"]
if st["amova"]["levels"] != 3 or st["permutations"] != 200 or st["seed"] != 5:
    problems.append("document: levels, permutations or seed")
if [g["region"] for g in st["groups"]] != [region_of[g] for g in group_names]:
    problems.append("document: regions of the groups")
for row, comp in zip(rows3, st["amova"]["components"]):
    for key, col in (("sum_of_squares", "sum_of_squares"), ("variance_component", "variance_component"),
                     ("percent", "percent")):
        close(f"document {comp['source']} {key}", row[col], comp[key])
    if (row["variance_p_value"] == "NA") != (comp["p_value"] is None):
        problems.append(f"document {comp['source']} p_value")
    elif comp["p_value"] is not None:
        close(f"document {comp['source']} p_value", row["variance_p_value"], comp["p_value"])
for phi in st["amova"]["phi"]:
    row = next(r for r in rows3 if r["phi"] == phi["name"])
    close(f"document {phi['name']}", row["phi_value"], phi["value"])
    close(f"document {phi['name']} P", row["phi_p_value"], phi["p_value"])
for row, p in zip(pairs3, st["pairwise"]):
    if (row["group_1"], row["group_2"]) != (p["group_1"], p["group_2"]):
        problems.append("document: pair order")
    for key in ("phi_st", "p_value", "mean_between", "corrected_between"):
        close(f"document pair {key}", row[key], p[key])

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
