#!/usr/bin/python3
"""scripts/report and scripts/plot-mismatch on the faults of a fault-injection
round, each a table of cases:

  1. names holding '$...$' (a title typeset as mathematics ended both in a
     traceback): the figure and the page are made, the title as written;
  2. documents of the right format whose inner fields have the wrong type:
     one line on standard error, status 1, no traceback;
  3. sample names starting with '-' given to --run: taken as names;
  4. a figure that cannot be written whole (a file-size limit, as a full
     disk): the earlier figure is left as it was, no temporary left.

    test_script_faults.py PLOT_MISMATCH REPORT TAUFIT DATA_DIR

The document is that of a real run: taufit on tests/data/estimation's
sample2.txt with a bootstrap of 10 replicates.
"""
import copy
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)
    return condition


def run(command, cwd, limit_file_size=None):
    def limit():
        if limit_file_size is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))
    return subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          preexec_fn=limit, timeout=300)


def write_doc(path, doc):
    with open(path, "w", encoding="utf-8") as handle:
        json.dump(doc, handle)


def is_png(path):
    with open(path, "rb") as handle:
        return handle.read(8) == b"\x89PNG\r\n\x1a\n"


def math_in_names(plot, report, doc, work):
    for name in ("pop$\\frac$", "a$x$b", "cost $5"):
        folder = tempfile.mkdtemp(dir=work)
        path = os.path.join(folder, name + ".json")
        changed = copy.deepcopy(doc)
        changed["input"]["file"] = name + ".txt"
        write_doc(path, changed)
        proc = run([plot, path, "fig.png"], folder)
        check(proc.returncode == 0 and is_png(os.path.join(folder, "fig.png")),
              f"plot-mismatch, input named {name!r}: {proc.returncode} {proc.stderr[-300:]}")
        proc = run([report, "-o", "page.html", "--run", name, name, path], folder)
        check(proc.returncode == 0 and "Traceback" not in proc.stderr,
              f"report, sample named {name!r}: {proc.returncode} {proc.stderr[-300:]}")
        if proc.returncode == 0:
            with open(os.path.join(folder, "page.html"), encoding="utf-8") as handle:
                page = handle.read()
            check(name.replace("$", "$") in page or name.replace("\\", "&#92;") in page
                  or "frac" in page, f"report: the name {name!r} on the page")


def bad_inner_types(report, doc, work):
    def set_path(d, keys, value):
        for key in keys[:-1]:
            d = d[key]
        d[keys[-1]] = value

    cases = [
        (("fit", "tau"), "x"),
        (("fit", "tau"), {}),
        (("fit", "ssd"), [1]),
        (("rogers_harpending",), 3),
        (("rogers_harpending", "tau"), "x"),
        (("distribution", "observed"), {"a": 1}),
        (("distribution", "expected"), "x"),
        (("distribution", "simulated_mean"), 7),
        (("bootstrap",), "none"),
        (("bootstrap", "intervals"), 5),
        (("bootstrap", "intervals"), [1, 2]),
        (("bootstrap", "raggedness"), "x"),
        (("bootstrap", "p_value"), {}),
        (("input", "sample_size"), []),
        (("model",), {"name": ["a"]}),
        (("real_units",), "x"),
    ]
    for keys, value in cases:
        what = "/".join(keys) + " = " + json.dumps(value)
        changed = copy.deepcopy(doc)
        try:
            set_path(changed, keys, value)
        except (KeyError, TypeError):
            continue
        folder = tempfile.mkdtemp(dir=work)
        write_doc(os.path.join(folder, "run.json"), changed)
        for outputs in (["-o", "page.html"], ["--table", "study"]):
            proc = run([report] + outputs + ["run.json"], folder)
            lines = proc.stderr.strip().splitlines()
            check("Traceback" not in proc.stderr, f"report {outputs[0]}, {what}: a traceback:\n{proc.stderr[-600:]}")
            if proc.returncode != 0:
                check(proc.returncode == 1 and len(lines) == 1 and lines[0].startswith("report: ")
                      and ("run.json" in lines[0] or "the documents given" in lines[0]),
                      f"report {outputs[0]}, {what}: expected one line naming the document, status 1; got "
                      f"{proc.returncode}: {proc.stderr[-300:]}")


def dash_names(report, doc, work):
    folder = tempfile.mkdtemp(dir=work)
    write_doc(os.path.join(folder, "run.json"), doc)
    proc = run([report, "--table", "study", "--run", "-pop", "--model", "run.json"], folder)
    check(proc.returncode == 0, f"report --run -pop --model: {proc.returncode} {proc.stderr[-300:]}")
    if proc.returncode == 0:
        with open(os.path.join(folder, "study.tsv"), encoding="utf-8") as handle:
            table = handle.read()
        check("-pop" in table and "--model" in table, "report: the sample '-pop' and model '--model' in the table")


def figure_written_whole(plot, doc, work):
    folder = tempfile.mkdtemp(dir=work)
    path = os.path.join(folder, "run.json")
    write_doc(path, doc)
    proc = run([plot, path, "fig.png"], folder)
    check(proc.returncode == 0, f"plot-mismatch: {proc.stderr[-300:]}")
    with open(os.path.join(folder, "fig.png"), "rb") as handle:
        before = handle.read()
    # A larger figure past a file-size limit of 8 kB: the write fails as on
    # a full disk.
    proc = run([plot, "--dpi", "600", "--width", "7", path, "fig.png"], folder, limit_file_size=8192)
    check(proc.returncode == 1 and "cannot write fig.png" in proc.stderr,
          f"plot-mismatch past the limit: {proc.returncode} {proc.stderr[-300:]}")
    with open(os.path.join(folder, "fig.png"), "rb") as handle:
        check(handle.read() == before, "plot-mismatch: the earlier figure is left whole")
    left = sorted(n for n in os.listdir(folder) if n not in ("run.json", "fig.png"))
    check(left == [], f"plot-mismatch: files left: {left}")


def main():
    plot, report, taufit, data = sys.argv[1:5]
    try:
        import matplotlib  # noqa: F401
        import jinja2  # noqa: F401
    except ImportError:
        print("skipped: matplotlib and jinja2 are needed")
        return 77
    work = tempfile.mkdtemp(prefix="script-faults-")
    try:
        made = os.path.join(work, "run")
        os.mkdir(made)
        for name in ("H10.txt", "H20.txt", "sample2.txt"):
            shutil.copy(os.path.join(data, name), made)
        proc = run([taufit, "--seed", "1", "--json", "run.json", "sample2.txt", "10", "2", "0.95"], made)
        if not check(proc.returncode == 0, f"taufit: {proc.returncode}"):
            return 1
        with open(os.path.join(made, "run.json"), encoding="utf-8") as handle:
            doc = json.load(handle)
        math_in_names(plot, report, doc, work)
        bad_inner_types(report, doc, work)
        dash_names(report, doc, work)
        figure_written_whole(plot, doc, work)
    finally:
        if failures:
            print("working folder kept:", work)
        else:
            shutil.rmtree(work)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
