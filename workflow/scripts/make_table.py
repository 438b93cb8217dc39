#!/usr/bin/python3
"""Runs one mutab command in a private folder beside the table it makes, then
moves the table into place.

    make_table.py --output DIR/Gam_H357.txt --log LOG -- mutab --gamma 357 ...
    make_table.py --output TABLES/KIND/KEY/NAME --log LOG --tables-dir TABLES
                  --model-kind 5|n --bias B [--table-seed S] --list L1 [--list L2 ...]
                  -- mutab --threads N

The second form takes the table's mutab arguments, when the job runs, from
mismatch's table lists (<sample>_tables.tsv) that name the table: a list is
written once its sample's mismatch job has run, so it is read here rather
than when the job is planned (see workflow_common.table_arguments).

mutab writes its rate and check files (gamma_r.txt, test_gam.txt, ...) into its
working directory; running each table job in its own folder keeps two jobs of
the shared table folder from writing the same files. The rename stays on one
file system, so the final name only ever holds a complete table.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workflow_common as wc  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--tables-dir", default="")
    parser.add_argument("--model-kind", choices=("5", "n"), default="5")
    parser.add_argument("--bias", default="")
    parser.add_argument("--table-seed", type=int, default=None)
    parser.add_argument("--list", action="append", default=[])
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no mutab command after --")
    if args.list:
        model = {"name": "(table lists)", "model": 5 if args.model_kind == "5" else 2,
                 "bias": float(args.bias), "table_seed": args.table_seed}
        try:
            command = command + wc.table_arguments(args.output, [(model, path) for path in args.list],
                                                   args.tables_dir)
        except (OSError, ValueError) as error:
            sys.stderr.write(f"make_table: {error}\n")
            return 1

    folder = os.path.dirname(os.path.abspath(args.output))
    os.makedirs(folder, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".mutab-", dir=folder)
    try:
        with open(args.log, "w", encoding="utf-8") as log:
            log.write("$ " + " ".join(command) + "\n")
            log.flush()
            status = subprocess.call(command, cwd=work, stdout=log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        made = os.path.join(work, os.path.basename(args.output))
        if status != 0 or not os.path.isfile(made):
            sys.stderr.write(f"make_table: {' '.join(command)} ended with status {status} "
                             f"{'and no ' + os.path.basename(args.output) if not os.path.isfile(made) else ''}"
                             f"; see {args.log}\n")
            return 1
        # mutab's record of the table's settings, size and checksum goes
        # along, so that mutab run by hand in the table folder keeps the table.
        if os.path.isfile(made + ".settings"):
            os.replace(made + ".settings", args.output + ".settings")
        os.replace(made, args.output)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
