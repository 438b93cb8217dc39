#!/usr/bin/python3
"""scripts/check-layers.py's source checks on a small tree made here: every line of a quiet
library that prints or ends the program is found (with its line, past a comment of several
lines), and nothing in comments, strings, snprintf or other names; an include of a library
not linked is found, one of a linked library is not.

    test_check_layers.py CHECK_LAYERS
"""
import os
import runpy
import sys
import tempfile

LOW_A = """// std::cout in a comment
const char* s = "exit(1) std::cerr";
std::snprintf(buf, 4, "%d", 1);
int x = my_exit(2);
obj.exit(3);
std::cout << 1;
/* a comment
   of two lines */ abort();
#include "high/h.h"
char q = '"'; std::exit(4);
"""
LOW_B = """void f() {
  end_program(2);
  printf("x");
}
"""


def write(root, path, text):
    os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
    with open(os.path.join(root, path), "w") as f:
        f.write(text)


def main():
    check = runpy.run_path(sys.argv[1], run_name="check_layers")
    with tempfile.TemporaryDirectory(prefix="check-layers-") as root:
        write(root, "low/CMakeLists.txt", "add_library(low STATIC\n  a.cpp\n  b.cpp\n)\n")
        write(root, "low/a.cpp", LOW_A)
        write(root, "low/b.cpp", LOW_B)
        write(root, "low/low.h", '#include "low/other.h"\n')
        write(root, "high/CMakeLists.txt", "add_library(high STATIC h.cpp)\n")
        write(root, "high/h.h", "")
        write(root, "high/h.cpp", '#include "low/low.h"\nint main() { std::cout << 1; }\n')
        folder_of, sources_of = check["library_folders"](root, {"low", "high"})
        expect_folders = ({"low": "low", "high": "high"},
                          {"low": ["low/a.cpp", "low/b.cpp"], "high": ["high/h.cpp"]})
        failures = []
        if (folder_of, sources_of) != expect_folders:
            failures.append(f"folders {folder_of} {sources_of}")
        links = {"low": set(), "high": {"low"}}
        quiet = check["quiet_findings"](root, folder_of, sources_of, ["low"])
        expect_quiet = [
            "low/a.cpp:6: low prints or ends the program (std::cout)",
            "low/a.cpp:8: low prints or ends the program (abort()",
            "low/a.cpp:10: low prints or ends the program (std::exit)",
            "low/b.cpp:2: low prints or ends the program (end_program()",
            "low/b.cpp:3: low prints or ends the program (printf()",
        ]
        if quiet != expect_quiet:
            failures.append("quiet: got\n  " + "\n  ".join(quiet))
        includes = check["include_findings"](root, folder_of, sources_of, lambda lib: links[lib])
        expect_includes = ["low/a.cpp (low) includes high/h.h of high, which low does not link"]
        if includes != expect_includes:
            failures.append("includes: got\n  " + "\n  ".join(includes))
    for f in failures:
        print("FAIL:", f)
    if not failures:
        print("check-layers: quiet and include findings as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
