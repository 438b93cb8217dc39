#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each one
# that has a seed corpus in fuzz/corpus/<target>/.
#   scripts/run-fuzz.sh                 every target for 30 s
#   scripts/run-fuzz.sh 600             every target for ten minutes
#   scripts/run-fuzz.sh 60 fuzz_mutab_rates
# New inputs go to a scratch copy of the corpus; a crash leaves its input in
# build-fuzz/findings/<target>/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh fuzz

seconds=${1:-30}
shift || true
dir=build-fuzz
jobs=$(nproc 2>/dev/null || echo 2)
CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAUFIT_BUILD_FUZZ=ON -DBUILD_TESTING=OFF -DTAUFIT_BUILD_BENCH=OFF >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi
cmake --build "$dir" -j"$jobs" --target "${targets[@]}"

status=0
for t in "${targets[@]}"; do
  work=$(mktemp -d)
  findings="$dir/findings/$t"
  mkdir -p "$findings"
  echo "== $t: ${seconds} s"
  if ! (cd "$findings" && "$OLDPWD/$dir/fuzz/$t" -max_total_time="$seconds" -timeout=30 \
          -rss_limit_mb=4096 -print_final_stats=1 "$work" "$OLDPWD/fuzz/corpus/$t"); then
    echo "== $t: FAILED (inputs in $findings)"
    status=1
  fi
  rm -rf "$work"
done
exit $status
