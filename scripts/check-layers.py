#!/usr/bin/python3
"""Checks that the project's libraries form layers without a cycle.

  scripts/check-layers.py [build-dir]      (default: build, configured and built)

1. Runs `cmake --graphviz` on the build directory and reads the link graph of
   the project's own libraries: it must have no cycle.
2. Reads the symbols of every static library with nm: a symbol that a library
   uses and that another project library defines must come from a library it
   links (directly or through others), so the graph is also what the code does.
Exit status 0 when both hold, 1 otherwise.
"""
import os
import re
import subprocess
import sys
import tempfile

build = sys.argv[1] if len(sys.argv) > 1 else "build"

with tempfile.TemporaryDirectory() as tmp:
    dot = os.path.join(tmp, "deps.dot")
    subprocess.run(["cmake", f"--graphviz={dot}", "."], cwd=build, check=True,
                   stdout=subprocess.DEVNULL)
    text = open(dot).read()

names = dict(re.findall(r'"(node\d+)" \[ label = "([^"]+)"', text))
archives = {}
for root, _, files in os.walk(build):
    for f in files:
        m = re.fullmatch(r"lib(.+)\.a", f)
        if m and m.group(1) in names.values():
            archives[m.group(1)] = os.path.join(root, f)
# Project libraries: static archives built here, plus interface libraries
# whose sources live in the repository (common).
project = set(archives) | {"common"}
graph = {lib: set() for lib in project}
for a, b in re.findall(r'"(node\d+)" -> "(node\d+)"', text):
    if names[a] in project and names[b] in project:
        graph[names[a]].add(names[b])

ok = True
state = {}


def visit(node, path):
    global ok
    state[node] = 1
    for nxt in sorted(graph[node]):
        if state.get(nxt) == 1:
            print("cycle:", " -> ".join(path + [nxt]))
            ok = False
        elif nxt not in state:
            visit(nxt, path + [nxt])
    state[node] = 2


for lib in sorted(graph):
    if lib not in state:
        visit(lib, [lib])


def below(lib, seen=None):
    seen = set() if seen is None else seen
    for d in graph[lib]:
        if d not in seen:
            seen.add(d)
            below(d, seen)
    return seen


def symbols(path, flag):
    """Demangled names of nm's lines "[address] type name" (names may hold blanks)."""
    out = subprocess.run(["nm", "-C", flag, path], capture_output=True, text=True).stdout
    found = set()
    for line in out.splitlines():
        m = re.match(r"\s*(?:[0-9a-fA-F]+\s+)?[A-Za-z]\s+(.+)$", line)
        if m and not line.endswith(":"):
            found.add(m.group(1))
    return found


defined = {lib: symbols(p, "--defined-only") for lib, p in archives.items()}
for lib, path in sorted(archives.items()):
    own = defined[lib].union(*(defined.get(d, set()) for d in below(lib)))
    for sym in sorted(symbols(path, "--undefined-only") - own):
        owners = [o for o, s in defined.items() if sym in s]
        if owners:
            print(f"{lib} uses {sym} from {', '.join(owners)}, which it does not link")
            ok = False

for lib in sorted(graph):
    print(f"{lib} -> {', '.join(sorted(graph[lib])) or '(nothing)'}")
print("layers: no cycle, every use follows a link" if ok else "layers: FAILED")
sys.exit(0 if ok else 1)
