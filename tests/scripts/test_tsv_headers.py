#!/usr/bin/python3
"""Every tab-separated table with a header that mismatch writes (the groups
table, the AMOVA and pairwise tables, ...) names each column once.

    test_tsv_headers.py MISMATCH ALIGNMENT GROUPS
"""
import glob
import os
import subprocess
import sys
import tempfile


def main():
    mismatch, alignment, groups = sys.argv[1:4]
    with tempfile.TemporaryDirectory(prefix="tsv-headers-") as work:
        proc = subprocess.run([mismatch, "--groups", groups, "--amova", "--permutations", "99",
                               "--simulations", "20", "--seed", "1", "--threads", "2", "--table-list",
                               "-o", work, "--json", os.path.join(work, "m.json"), alignment],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if proc.returncode != 0:
            print(proc.stdout)
            print("FAIL: mismatch ended with status {}".format(proc.returncode))
            return 1
        checked, failures = [], []
        for path in sorted(glob.glob(os.path.join(work, "*.tsv"))):
            with open(path, encoding="utf-8") as handle:
                header = handle.readline().rstrip("\n").split("\t")
            if len(header) < 3:
                continue  # a two-column list, not a table with a header
            checked.append(os.path.basename(path))
            repeated = sorted({c for c in header if header.count(c) > 1})
            if repeated:
                failures.append("{}: columns named more than once: {}".format(os.path.basename(path), repeated))
        if not any(name.endswith("_groups.tsv") for name in checked):
            failures.append("no groups table among {}".format(checked))
    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        return 1
    print("unique column names in {}".format(", ".join(checked)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
