#!/usr/bin/python3
"""cmake --install into a temporary prefix puts every program, the user's
scripts, the page's template and the JSON schemas in place, and the
installed scripts work away from the source tree: plot-mismatch draws a
document's figure, report finds its template and makes the page of the
installed mismatch's document.

    test_install.py BUILD_DIR SOURCE_DIR CALIBRATED_RUN_JSON
"""
import os
import subprocess
import sys
import tempfile
import types


def load_check_docs(source):
    path = os.path.join(source, "scripts", "check-docs")
    # The script has no .py ending: run its source in a fresh module.
    module = types.ModuleType("check_docs")
    module.__file__ = path
    with open(path, encoding="utf-8") as handle:
        exec(compile(handle.read(), path, "exec"), module.__dict__)
    return module


def main():
    build, source, fixture = sys.argv[1:4]
    alignment = os.path.join(source, "examples", "mandenka_hvs1.fasta")
    check_docs = load_check_docs(source)
    programs = [name for name, _ in check_docs.programs(check_docs.tracked_files())]
    failures = []
    if not {"taufit", "mutab", "mismatch"} <= set(programs):
        failures.append("the program list {} lacks taufit, mutab or mismatch".format(programs))
    with tempfile.TemporaryDirectory(prefix="install-") as prefix:
        proc = subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if proc.returncode != 0:
            print(proc.stdout)
            print("cmake --install failed")
            return 1
        for name in programs + ["plot-mismatch", "report"]:
            path = os.path.join(prefix, "bin", name)
            if not os.access(path, os.X_OK):
                failures.append("not installed as an executable: bin/{}".format(name))
        if not os.path.isfile(os.path.join(prefix, "share", "taufit", "report.html.j2")):
            failures.append("not installed: share/taufit/report.html.j2")
        schemas = sorted(f for f in os.listdir(os.path.join(source, "schema")) if f.endswith(".json"))
        for schema in schemas:
            if not os.path.isfile(os.path.join(prefix, "share", "taufit", "schema", schema)):
                failures.append("not installed: share/taufit/schema/{}".format(schema))
        # The installed scripts, away from the source tree: the figure of a
        # document, and a page from the installed mismatch's document.
        bin_dir = os.path.join(prefix, "bin")
        figure = os.path.join(prefix, "fit.png")
        proc = subprocess.run([os.path.join(bin_dir, "plot-mismatch"), fixture, figure],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=prefix)
        if proc.returncode != 0 or not os.path.isfile(figure):
            failures.append("the installed plot-mismatch failed:\n" + proc.stdout)
        document = os.path.join(prefix, "stats.json")
        proc = subprocess.run([os.path.join(bin_dir, "mismatch"), "--simulations", "20", "--seed", "1",
                               "--threads", "2", "-o", prefix, "--json", document, alignment],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=prefix)
        if proc.returncode != 0:
            failures.append("the installed mismatch failed:\n" + proc.stdout)
        page = os.path.join(prefix, "page.html")
        proc = subprocess.run([os.path.join(bin_dir, "report"), "-o", page, "--mismatch", document],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=prefix)
        if proc.returncode != 0 or not os.path.isfile(page):
            failures.append("the installed report failed (status {}):\n{}".format(proc.returncode, proc.stdout))
        else:
            with open(page, encoding="utf-8") as handle:
                text = handle.read()
            if "Tajima" not in text or "<table" not in text:
                failures.append("the installed report's page has no table of the tests")
    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        return 1
    print("installed: {} programs, plot-mismatch, report and its template, {} schemas".format(
        len(programs), len(schemas)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
