#!/usr/bin/env bash
# Installs the build tools and test libraries from Debian's packages when
# they are missing (needs root, as on the project's machines and CI).
#   scripts/install-deps.sh                    build and tests
#   scripts/install-deps.sh [fuzz] [valgrind] [report]
#                                              also clang and libFuzzer
#                                              (scripts/run-fuzz.sh), valgrind
#                                              (scripts/valgrind.sh), Chromium
#                                              (the browser test of scripts/report)
set -euo pipefail

missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v make >/dev/null 2>&1 || missing+=(make)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
# mismatch: alignment formats (NEXUS Class Library) and gzip files.
[ -f /usr/include/ncl/nxsmultiformat.h ] || missing+=(libncl-dev)
[ -f /usr/include/zlib.h ] || missing+=(zlib1g-dev)
# mismatch's command line.
[ -f /usr/include/CLI/CLI.hpp ] || missing+=(libcli11-dev)
# mismatch: variant calls (VCF, BCF) through htslib, found with pkg-config.
[ -f /usr/include/htslib/vcf.h ] || missing+=(libhts-dev)
command -v pkg-config >/dev/null 2>&1 || missing+=(pkg-config)
for extra in "$@"; do
  case "$extra" in
    fuzz)
      command -v clang++-14 >/dev/null 2>&1 || missing+=(clang-14)
      compgen -G "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
        missing+=(libclang-rt-14-dev)
      ;;
    valgrind) command -v valgrind >/dev/null 2>&1 || missing+=(valgrind) ;;
    report) [ -x /usr/bin/chromium ] || missing+=(chromium) ;;
    *) echo "usage: $0 [fuzz] [valgrind] [report]" >&2; exit 2 ;;
  esac
done
# NLopt: the bounded optimiser of taufit --refine.
[ -f /usr/include/nlopt.h ] || missing+=(libnlopt-dev)
[ -f /usr/include/nlopt.hpp ] || missing+=(libnlopt-cxx-dev)
# The many-samples workflow (workflow/Snakefile) and its test.
[ -x /usr/bin/snakemake ] || missing+=(snakemake)
# JSON output of taufit (--json); the schema check and the figure script
# (scripts/plot-mismatch) run on Debian's Python.
[ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
/usr/bin/python3 -c 'import jsonschema' >/dev/null 2>&1 || missing+=(python3-jsonschema)
/usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1 || missing+=(python3-matplotlib)
# abcfit: its regressions (Eigen, header only).
[ -f /usr/include/eigen3/Eigen/Dense ] || missing+=(libeigen3-dev)
# The HTML page of a study (scripts/report and its template).
/usr/bin/python3 -c 'import jinja2' >/dev/null 2>&1 || missing+=(python3-jinja2)

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
