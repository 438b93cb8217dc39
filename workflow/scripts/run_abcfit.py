#!/usr/bin/python3
"""Runs abcfit for one sample (an alignment, or one group of it) in a
private folder and puts its JSON document in place.

    run_abcfit.py --json OUT --log LOG [--group G --groups FILE] -- ABCFIT [options] ALIGNMENT

For one group, abcfit is given a groups file that holds only that group's
lines (as run_mismatch.py does for mismatch).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_mismatch import one_group_file  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--json", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--group", default="")
    parser.add_argument("--groups", default="")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if len(command) < 2:
        sys.stderr.write("run_abcfit: give -- ABCFIT [options] ALIGNMENT\n")
        return 2
    out_dir = os.path.dirname(os.path.abspath(args.json))
    os.makedirs(out_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".abcfit-", dir=out_dir)
    try:
        options = command[:-1]
        if args.group:
            groups_file = os.path.join(work, "group.tsv")
            if one_group_file(args.groups, args.group, groups_file) == 0:
                sys.stderr.write(f"run_abcfit: no line of {args.groups} names the group {args.group}\n")
                return 1
            options += ["--groups", groups_file]
        options += ["--json", os.path.join(work, "abcfit.json"), os.path.abspath(command[-1])]
        with open(args.log, "w", encoding="utf-8") as log:
            log.write("# " + " ".join(options) + "\n")
            log.flush()
            status = subprocess.run(options, cwd=work, stdout=log, stderr=subprocess.STDOUT).returncode
        if status != 0:
            sys.stderr.write(f"run_abcfit: abcfit ended with status {status} (see {args.log})\n")
            return status
        os.replace(os.path.join(work, "abcfit.json"), args.json)
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
