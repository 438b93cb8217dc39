#!/usr/bin/python3
"""Checks that the project's libraries form layers without a cycle.

  scripts/check-layers.py [build-dir]      (default: build, configured and built)

1. Runs `cmake --graphviz` on the build directory and reads the link graph of
   the project's own libraries: it must have no cycle.
2. Reads the symbols of every static library with nm: a symbol that a library
   uses and that another project library defines must come from a library it
   links (directly or through others), so the graph is also what the code does.
3. Reads the #include lines of every library's sources and headers (its own
   folder's headers and the sources of its add_library): a header of another
   library's folder must be one of a library it links, so no two folders
   include each other.
4. In the libraries below the front ends (QUIET below), nothing prints to the
   console or ends the program: no std::cout/cerr/clog, printf, puts, exit,
   abort, terminate, end_program or the write-failure reports of
   common/write_check.h, outside comments and string literals.
Exit status 0 when all hold, 1 otherwise.
"""
import os
import re
import subprocess
import sys
import tempfile

# Libraries below the front ends: they neither print nor end the program.
QUIET = ["numeric", "taufit_model", "taufit_text", "taufit_ratemodels", "taufit_simulator",
         "taufit_bootstrap", "neutrality", "structure", "abcfit_lib"]
FORBIDDEN = re.compile(r"std::(cout|cerr|clog|exit|abort|terminate|quick_exit)\b|"
                       r"(?<![\w:.])(printf|fprintf|puts|fputs|exit|_Exit|abort|end_program|"
                       r"report_write_failure|report_failed_write|check_opened|"
                       r"close_and_check)\s*\(")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def library_folders(root, project):
    """For each project library of a CMakeLists.txt under root: its folder and .cpp sources
    (relative to root).  A library's folder is where its sources are (abcfit_frontend:
    abcfit/frontend), or its CMakeLists' folder for a header-only one."""
    folder_of, sources_of = {}, {}
    for top, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build")]
        if "CMakeLists.txt" not in files:
            continue
        text_cm = open(os.path.join(top, "CMakeLists.txt")).read()
        for name, body in re.findall(r"add_library\((\w+)([^)]*)\)", text_cm):
            if name not in project:
                continue
            srcs = [w for w in body.split() if w.endswith(".cpp")]
            rel_top = os.path.relpath(top, root)
            dirs_of = {os.path.dirname(os.path.join(rel_top, f)) for f in srcs} or {rel_top}
            folder_of[name] = os.path.normpath(sorted(dirs_of)[0])
            sources_of[name] = [os.path.normpath(os.path.join(rel_top, f)) for f in srcs]
    return folder_of, sources_of


def files_of(root, folder_of, sources_of, lib):
    """A library's files: the headers of its folder and its sources."""
    folder = folder_of[lib]
    headers = [os.path.join(folder, f) for f in sorted(os.listdir(os.path.join(root, folder)))
               if f.endswith(".h")]
    return headers + sources_of[lib]


def include_findings(root, folder_of, sources_of, below):
    """Includes of another library's header that the including library does not link
    (below(lib): the libraries lib links, directly or not)."""
    found = []
    owner_of_folder = {f: lib for lib, f in folder_of.items()}
    # The tests' helpers are headers for tests, which link what they include.
    for lib in sorted(set(folder_of) - {"test_support"}):
        allowed = below(lib) | {lib}
        for f in files_of(root, folder_of, sources_of, lib):
            for inc in INCLUDE.findall(open(os.path.join(root, f)).read()):
                owner = owner_of_folder.get(os.path.dirname(inc))
                if owner and owner not in allowed:
                    found.append(f"{f} ({lib}) includes {inc} of {owner}, which {lib} does not link")
    return found


def code_only(text):
    """The text without comments and string or character literals (a comment keeps its line
    ends, a literal becomes "")."""
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                  lambda m: "\n" * m.group(0).count("\n") if m.group(0).startswith("/")
                  else '""',
                  text, flags=re.S)


def quiet_findings(root, folder_of, sources_of, quiet=QUIET):
    """Lines of the quiet libraries that print or end the program, as "file:line: ..."."""
    found = []
    for lib in quiet:
        if lib not in folder_of:
            continue
        for f in files_of(root, folder_of, sources_of, lib):
            text = code_only(open(os.path.join(root, f)).read())
            for n, line in enumerate(text.splitlines(), 1):
                m = FORBIDDEN.search(line)
                if m:
                    found.append(f"{f}:{n}: {lib} prints or ends the program ({m.group(0).strip()})")
    return found


def main():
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
        nonlocal ok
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

    # --- 3. includes follow the links; 4. the quiet libraries are quiet ---
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folder_of, sources_of = library_folders(root, project)
    for finding in (include_findings(root, folder_of, sources_of, below) +
                    quiet_findings(root, folder_of, sources_of)):
        print(finding)
        ok = False

    for lib in sorted(graph):
        print(f"{lib} -> {', '.join(sorted(graph[lib])) or '(nothing)'}")
    print("layers: no cycle, every use and include follows a link, the lower libraries are quiet"
          if ok else "layers: FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
