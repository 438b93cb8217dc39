#!/usr/bin/python3
"""Runs taufit for one sample and model in the run's own folder (the folder of
--json).

    run_taufit.py --log LOG --json RUN/fit.json --result RUN/S_res.xl
                  --threads N --tables T1 [T2 ...] -- taufit OPTIONS... S.txt R MODEL TB

taufit reads its H tables from its working directory and writes glob_res.xl,
gamma_distr.txt and test_gam.txt there, so each run has a folder of its own;
the shared tables are linked into it under the names taufit opens. The folder's
glob_res.xl is started afresh, so that it holds this run's line only.

taufit ends with status 0 even when it could not fit (a table it could not
read, a bad input file), so success is judged by what it wrote: a JSON document
that says the run completed with a model fit, and a result file with its
estimates.
"""
import argparse
import os
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fit_json  # noqa: E402


def fail(message, log):
    sys.stderr.write(f"run_taufit: {message}; see {log}\n")
    return 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--json", required=True)
    parser.add_argument("--result", required=True)
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--tables", nargs="*", default=[])
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no taufit command after --")
    if args.threads > 0:
        command = [command[0], "--threads", str(args.threads)] + command[1:]

    log_path = os.path.abspath(args.log)
    json_path = os.path.abspath(args.json)
    run = os.path.dirname(json_path)
    result_path = os.path.abspath(args.result)
    for table in args.tables:
        link = os.path.join(run, os.path.basename(table))
        target = os.path.relpath(os.path.abspath(table), run)
        if os.path.islink(link) or os.path.exists(link):
            os.remove(link)
        os.symlink(target, link)
    for stale in ("glob_res.xl", os.path.basename(json_path)):
        if os.path.exists(os.path.join(run, stale)):
            os.remove(os.path.join(run, stale))

    with open(log_path, "w", encoding="utf-8") as log:
        # The first line repeats the run by hand: cd into the folder, run it.
        log.write(f"$ cd {shlex.quote(run)} && {' '.join(shlex.quote(w) for w in command)}\n")
        log.flush()
        status = subprocess.call(command, cwd=run, stdout=log, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL)
    if status != 0:
        return fail(f"taufit ended with status {status}", args.log)
    if not os.path.isfile(result_path):
        return fail(f"taufit wrote no {os.path.basename(result_path)}", args.log)
    with open(result_path, encoding="utf-8", errors="replace") as handle:
        if "Estimated parameters:" not in handle.read():
            return fail(f"{os.path.basename(result_path)} holds no estimates (the fit did not run)", args.log)
    try:
        fit_json.read(json_path)
    except (OSError, ValueError) as error:
        return fail(f"taufit's JSON: {error}", args.log)
    return 0


if __name__ == "__main__":
    sys.exit(main())
