#!/usr/bin/python3
"""The workflow run from a checkout whose folder holds a blank and shell
syntax, on a sample whose name starts with '-', into a results folder with a
blank in its name.

The Snakefile put the workflow's folder and the interpreter into shell
commands unquoted (and a "$(dirname ...)"): a checkout under a folder named
"x$(touch PWNED)" ran touch, a blank failed every job, a sample named "-pop"
was read as an option.  Checked: the run ends well, nothing named PWNED is
made, the summary, the study table and the page name the sample; and a groups
file that is not UTF-8 is refused with a one-line message, no traceback.

    test_workflow_paths.py SNAKEMAKE WORKFLOW_DIR SCRIPTS_DIR DATA_DIR MISMATCH MUTAB TAUFIT
"""
import os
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


CONFIG = """\
alignments: "alignments of mine"
models:
  gamma: {{model: 5, alpha: 0.25}}
replicates: 4
seed: 7
results: "my results"
tables: "my tables"
threads: {{mismatch: 1, mutab: 1, taufit: 1}}
"""

GROUPS_CONFIG = """\
alignment: "alignments of mine/-pop.fasta"
groups: "groups.txt"
models:
  gamma: {{model: 5, alpha: 0.25}}
replicates: 4
results: "my results"
"""


def main():
    snakemake, workflow_dir, scripts_dir, data, mismatch, mutab, taufit = sys.argv[1:8]
    top = tempfile.mkdtemp(prefix="workflow-paths-")
    try:
        # The checkout: its workflow, scripts and programs under the odd name.
        odd = os.path.join(top, "x$(touch PWNED) y;`touch PWNED2`")
        checkout = os.path.join(odd, "check out")
        shutil.copytree(workflow_dir, os.path.join(checkout, "workflow"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copytree(scripts_dir, os.path.join(checkout, "scripts"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        for name, path in (("mismatch", mismatch), ("mutab", mutab), ("taufit", taufit)):
            os.makedirs(os.path.join(checkout, "build", name))
            shutil.copy(path, os.path.join(checkout, "build", name, name))
        work = os.path.join(odd, "work $(touch PWNED3)")
        os.makedirs(os.path.join(work, "alignments of mine"))
        shutil.copy(os.path.join(data, "small_expansion.fasta"),
                    os.path.join(work, "alignments of mine", "-pop.fasta"))
        with open(os.path.join(work, "config.yaml"), "w", encoding="utf-8") as handle:
            handle.write(CONFIG.format())
        snakefile = os.path.join(checkout, "workflow", "Snakefile")
        env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
        proc = subprocess.run([snakemake, "-s", snakefile, "--configfile", "config.yaml", "--cores", "2"],
                              cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env,
                              timeout=1200)
        check(proc.returncode == 0, "the run ends well:\n" + proc.stdout[-3000:])
        made = [os.path.join(d, f) for d, _, files in os.walk(top) for f in files if f.startswith("PWNED")]
        check(not made and not any(os.path.exists(os.path.join(p, "PWNED"))
                                   for p in (os.getcwd(), "/tmp", work)),
              f"a command ran from a folder's name: {made}")
        results = os.path.join(work, "my results")
        for name in ("summary.tsv", "study-table.tsv"):
            path = os.path.join(results, name)
            if check(os.path.isfile(path), f"{name} written"):
                with open(path, encoding="utf-8") as handle:
                    # As text for a spreadsheet (a leading apostrophe), as every TSV.
                    check("\n'-pop\t" in handle.read(), f"{name} names the sample '-pop")
        check(os.path.isfile(os.path.join(results, "report.html")), "report.html written")
        check(os.path.isfile(os.path.join(results, "-pop", "gamma", "fit.png")), "the figure of -pop")

        # A groups file that is not UTF-8 (Latin-1 names): one line, no traceback.
        with open(os.path.join(work, "groups.txt"), "wb") as handle:
            handle.write(b"a1\tnorth\nb\xe9\tsouth\n")
        with open(os.path.join(work, "groups.yaml"), "w", encoding="utf-8") as handle:
            handle.write(GROUPS_CONFIG.format())
        proc = subprocess.run([snakemake, "-s", snakefile, "--configfile", "groups.yaml", "--cores", "1", "-n"],
                              cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env,
                              timeout=300)
        check(proc.returncode != 0, "a groups file that is not UTF-8 is refused")
        check("Traceback" not in proc.stdout and "UnicodeDecodeError" not in proc.stdout,
              "no traceback for a groups file that is not UTF-8:\n" + proc.stdout[-2000:])
        check("groups.txt, line 2: not UTF-8 text (byte 0xE9)" in proc.stdout,
              "the message names the file, the line and the byte:\n" + proc.stdout[-2000:])
    finally:
        if failures:
            print("working folder kept:", top)
        else:
            shutil.rmtree(top)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
