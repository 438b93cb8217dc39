#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang in build-fuzz/ and runs
# each one from its seed corpus fuzz/corpus/<target>/.
#   scripts/run-fuzz.sh                       every target for 30 s
#   scripts/run-fuzz.sh 600                   every target for ten minutes
#   scripts/run-fuzz.sh 60 fuzz_mutab_rates   one target for a minute
# New inputs found on the way go to build-fuzz/corpus/<target>/ (each seed
# corpus in the repository is only read); a crash, leak, timeout or broken
# invariant is written to build-fuzz/findings/<target>/ and fails the script;
# the log of each run is build-fuzz/logs/<target>.log.  The targets work in
# temporary directories of their own, so every path given them is absolute.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh fuzz

seconds=${1:-30}
shift || true
root=$PWD
out=$root/build-fuzz

jobs=$(nproc 2>/dev/null || echo 2)
CC=clang-14 CXX=clang++-14 cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAUFIT_BUILD_FUZZ=ON -DBUILD_TESTING=OFF -DTAUFIT_BUILD_BENCH=OFF >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  while read -r t; do [ -n "$t" ] && targets+=("$t"); done <"$out/fuzz/targets.txt"
fi
cmake --build "$out" -j"$jobs" --target "${targets[@]}"

failed=()
summary=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t" "$out/findings/$t" "$out/logs"
  seeds=()
  [ -d "fuzz/corpus/$t" ] && seeds=("$root/fuzz/corpus/$t")
  log=$out/logs/$t.log
  echo "== $t: ${seconds}s"
  status=0
  "$out/fuzz/$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
    -artifact_prefix="$out/findings/$t/" -print_final_stats=1 \
    "$out/corpus/$t" "${seeds[@]}" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
  # Every input of the corpora runs before the time starts to count.
  replayed=$(sed -n 's/^INFO: seed corpus: files: \([0-9]*\).*/\1/p' "$log" | tail -1)
  summary+=("$t: ${replayed:-?} corpus inputs replayed, ${runs:-?} executions, ${cov:-no coverage line}, exit $status")
  if [ "$status" -ne 0 ]; then
    failed+=("$t")
    tail -n 40 "$log"
  fi
done

echo
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "Findings in: ${failed[*]} (inputs in build-fuzz/findings/, logs in build-fuzz/logs/)"
  exit 1
fi
