#!/usr/bin/env bash
# Builds the project and runs every test.
#   scripts/run-tests.sh            release build in build/
#   scripts/run-tests.sh sanitize   AddressSanitizer + UBSan build in build-asan/
#   scripts/run-tests.sh sanitize -LE slow
#                                   further words go to ctest (here: all but
#                                   the slow tests, as CI does)
set -euo pipefail
cd "$(dirname "$0")/.."
# Chromium too: a test renders the HTML report in it.
scripts/install-deps.sh report

mode=${1:-release}
shift || true
case "$mode" in
  release)  dir=build;      type=Release; extra=() ;;
  # The benchmarks are built (and checked) in the release build only.
  sanitize) dir=build-asan; type=Sanitize; extra=(-DTAUFIT_BUILD_BENCH=OFF) ;;
  *) echo "usage: $0 [release|sanitize]" >&2; exit 2 ;;
esac

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" "${extra[@]}"
cmake --build "$dir" -j"$jobs"
ctest --test-dir "$dir" --output-on-failure -j"$jobs" "$@"
