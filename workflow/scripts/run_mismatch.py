#!/usr/bin/python3
"""Runs mismatch for one sample (an alignment, or one group of it) and one
model, and gives its files the sample's name in the run's folder.

    run_mismatch.py --sample S --out-dir RUN --log LOG [--group G --groups FILE]
                    -- mismatch OPTIONS... ALIGNMENT

mismatch writes one set of files per group of its groups file, named
<prefix>_<group>. For one group, it is given a groups file that holds only
that group's lines; it runs in a private folder, and its files
    <prefix>_<group>.txt, _mismatch.xl, _stats.xl (and _tables.tsv)
become S.txt, S_mismatch.xl and S_stats.xl (and S_tables.tsv) in RUN. An unusable sample
(mismatch's exit status 1 to 3) fails the job; the log says why. With
--json PATH, mismatch's JSON document (its one sample named S) goes to PATH.
"""
import argparse
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

PREFIX = "sample"
SUFFIXES = (".txt", "_mismatch.xl", "_stats.xl")
# Written with mismatch --table-list, moved along when there.
OPTIONAL_SUFFIXES = ("_tables.tsv",)


def one_group_file(groups, group, path):
    """The lines of one group (same reading as mismatch's: two words, empty
    lines and '#' lines skipped)."""
    kept = 0
    with open(groups, encoding="utf-8") as source, open(path, "w", encoding="utf-8") as out:
        for line in source:
            words = line.split()
            if len(words) == 2 and not words[0].startswith("#") and words[1] == group:
                out.write(line if line.endswith("\n") else line + "\n")
                kept += 1
    return kept


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sample", required=True)
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--group", default="")
    parser.add_argument("--groups", default="")
    parser.add_argument("--json", default="",
                        help="also mismatch's JSON document, its sample named S, at this path")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if len(command) < 2:
        parser.error("no mismatch command after --")

    os.makedirs(args.out_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".mismatch-", dir=args.out_dir)
    try:
        options = ["-o", work, "--prefix", PREFIX]
        made_base = PREFIX
        if args.group:
            groups_file = os.path.join(work, "group.tsv")
            try:
                kept = one_group_file(args.groups, args.group, groups_file)
            except UnicodeDecodeError:
                sys.stderr.write(f"run_mismatch: {args.groups} is not UTF-8 text; save the groups file as UTF-8\n")
                return 1
            if kept == 0:
                sys.stderr.write(f"run_mismatch: no line of {args.groups} names the group {args.group}\n")
                return 1
            options += ["--groups", groups_file]
            made_base = f"{PREFIX}_{args.group}"
        made_json = os.path.join(work, PREFIX + ".json")
        if args.json:
            options += ["--json", made_json]
        full = [command[0]] + options + command[1:]
        with open(args.log, "w", encoding="utf-8") as log:
            if args.group:
                log.write(f"# {groups_file}: the lines of group {args.group} in {args.groups}\n")
            log.write("$ " + " ".join(shlex.quote(w) for w in full) + "\n")
            log.flush()
            status = subprocess.call(full, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        if status != 0:
            sys.stderr.write(f"run_mismatch: mismatch ended with status {status} for {args.sample}; "
                             f"see {args.log}\n")
            return 1
        for suffix in SUFFIXES:
            made = os.path.join(work, made_base + suffix)
            if not os.path.isfile(made):
                sys.stderr.write(f"run_mismatch: mismatch wrote no {made_base + suffix}; see {args.log}\n")
                return 1
        # The statistics name the input file mismatch wrote; give its new name.
        stats = os.path.join(work, made_base + "_stats.xl")
        with open(stats, encoding="utf-8") as handle:
            lines = handle.readlines()
        with open(stats, "w", encoding="utf-8") as handle:
            for line in lines:
                if line == f"taufit_input\t{made_base}.txt\n":
                    line = f"taufit_input\t{args.sample}.txt\n"
                handle.write(line)
        if args.json:
            # The document names the sample as mismatch did (prefix_group):
            # give it the workflow's name, so that the report finds it.
            try:
                with open(made_json, encoding="utf-8") as handle:
                    doc = json.load(handle)
                samples = doc.get("samples") if isinstance(doc, dict) else None
                if not isinstance(samples, list) or len(samples) != 1 or not isinstance(samples[0], dict):
                    raise ValueError("not one sample")
            except (OSError, ValueError) as error:
                sys.stderr.write(f"run_mismatch: mismatch's JSON document is not usable ({error}); "
                                 f"see {args.log}\n")
                return 1
            samples[0]["name"] = args.sample
            with open(made_json, "w", encoding="utf-8") as handle:
                json.dump(doc, handle, indent=2)
                handle.write("\n")
            os.replace(made_json, args.json)
        for suffix in SUFFIXES + OPTIONAL_SUFFIXES:
            made = os.path.join(work, made_base + suffix)
            if suffix in SUFFIXES or os.path.isfile(made):
                os.replace(made, os.path.join(args.out_dir, args.sample + suffix))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
