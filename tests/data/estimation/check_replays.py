#!/usr/bin/env python3
"""Checks the expected result files of the runs without a bootstrap against
the single-precision replays of this directory: main_float_search.py
(sections A-D) followed by rh_float_search.py (section J) must give the
whole file, for the models the replays cover (2, 3 and 5).
Run from this directory:  python3 check_replays.py
"""
import os
import subprocess
import sys


def replay(script, name, model):
    return subprocess.run([sys.executable, script, name, str(model)], capture_output=True,
                          text=True, check=True).stdout


if __name__ == "__main__":
    os.chdir(os.path.dirname(os.path.abspath(__file__)))
    for model in (2, 3, 5):
        name = "sample%d.txt" % model
        text = replay("main_float_search.py", name, model) + replay("rh_float_search.py", name,
                                                                     model)
        expected = open("expected_sample%d_res.xl" % model).read()
        assert text == expected, "sample%d: the replay differs from the expected file" % model
        print("sample%d: ok" % model)
    sys.exit(0)
