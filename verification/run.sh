#!/usr/bin/env bash
# Verification of the estimator from one command: builds the programs, then
# simulates data sets from known parameters, fits them with taufit and
# writes the coverage tables and figures.
#   verification/run.sh            the quick grid (a few minutes)
#   verification/run.sh --full     the whole grid; results copied to verification/results/
#   verification/run.sh --ci       the reduced grid of the test suite, with its bounds
# Further arguments go to verify.py (--jobs N, --replicates R, --bootstraps B,
# --out DIR, --fresh; see verification/verify.py --help).  A stopped run is
# resumed by the same command.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

preset=quick
extra=()
case "${1:-}" in
  --quick) preset=quick; shift ;;
  --full)  preset=full; shift; extra=(--publish verification/results) ;;
  --ci)    preset=ci; shift; extra=(--check) ;;
esac

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs" --target taufit mutab simulate_datasets
exec /usr/bin/python3 verification/verify.py --preset "$preset" --build build "${extra[@]}" "$@"
