#!/usr/bin/env bash
# From an alignment to a fit in one command, in alignment-run/:
#   1. mismatch: the mismatch distribution, sample statistics and neutrality
#      tests (their simulations with the same fixed seed as taufit), moment
#      starting values and a taufit input file (per group with --groups);
#   2. mutab, from its command line: exactly the H tables each input file names;
#   3. taufit with a fixed seed, so that a second run gives the same result,
#      and --refine, so that every fit reaches the least-squares optimum
#      whatever the starting values, writing the run as JSON (<input>.json);
#   4. scripts/plot-mismatch: the figure of each fit (<input>.png), when
#      Debian's Python has matplotlib.
#
#   scripts/alignment-to-fit.sh                  the bundled Mandenka HVS-I alignment
#   scripts/alignment-to-fit.sh ALIGNMENT [mismatch options...]
#
# Environment: BOOTSTRAPS (default 100), SEED (default 1), BIAS (transition
# bias of mutab and transition rate of taufit, default 0.95), THREADS (taufit's
# bootstrap threads, default 0: every core the process may run on; the same
# results for any number), RUN_DIR (default alignment-run), BUILD_DIR (default
# build), NO_BUILD.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

alignment=${1:-$root/examples/mandenka_hvs1.fasta}
[ $# -gt 0 ] && shift
alignment=$(cd "$(dirname "$alignment")" && pwd)/$(basename "$alignment")
bootstraps=${BOOTSTRAPS:-100}
seed=${SEED:-1}
bias=${BIAS:-0.95}
threads=${THREADS:-0}
run_dir=${RUN_DIR:-alignment-run}
build=${BUILD_DIR:-$root/build}

# NO_BUILD=1: use the programs already built in BUILD_DIR (as the tests do).
if [ "${NO_BUILD:-0}" != 1 ]; then
  "$root/scripts/install-deps.sh"
  jobs=$(nproc 2>/dev/null || echo 2)
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j"$jobs" --target mismatch mutab taufit >/dev/null
fi

mkdir -p "$run_dir"
cd "$run_dir"
# Results of an earlier run go; H tables stay (mutab keeps a table made with
# the same settings).
rm -f -- *_stats.xl *_mismatch.xl *_res.xl *_taufit.log *.json *.png glob_res.xl

echo "===== mismatch --seed $seed ${*:+$* }$(basename "$alignment") ====="
# Status 3: some sample got no taufit input file (the reason is printed);
# the others go on.
status=0
"$build/mismatch/mismatch" --seed "$seed" "$@" "$alignment" || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then exit "$status"; fi

stat() { awk -F'\t' -v k="$1" '$1 == k { print $2; exit }' "$2"; }

# Each stats file names its sample's input file, model and tables.
ran=0
for stats in *_stats.xl; do
  [ -e "$stats" ] || continue
  input=$(stat taufit_input "$stats")
  [ -n "$input" ] || continue
  model=$(stat model "$stats")
  read -r -a mutab_args <<<"$(stat mutab_arguments "$stats")"
  echo
  echo "===== mutab ${mutab_args[*]} --bias $bias  (tables: $(stat h_tables "$stats")) ====="
  "$build/mutab/mutab" "${mutab_args[@]}" --bias "$bias"
  echo
  base=${input%.txt}
  echo "===== taufit --seed $seed --refine --threads $threads --json $base.json $input $bootstraps $model $bias ====="
  "$build/taufit/taufit" --seed "$seed" --refine --threads "$threads" --json "$base.json" "$input" \
    "$bootstraps" "$model" "$bias" >"${base}_taufit.log"
  # The estimates; the whole result (bootstrap included) is in the file.
  sed -n '/^Estimated parameters:/,/^$/p' "${base}_res.xl"
  echo "(whole result: $run_dir/${base}_res.xl; as JSON: $run_dir/$base.json;" \
    "taufit's console: $run_dir/${base}_taufit.log)"
  if /usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1; then
    "$root/scripts/plot-mismatch" --title "$base" "$base.json" "$base.png"
    echo "Figure: $run_dir/$base.png"
  fi
  ran=$((ran + 1))
done
if [ "$ran" -eq 0 ]; then
  echo "no taufit input file was written; see mismatch's notes above" >&2
  exit 3
fi
echo
echo "===== $run_dir/glob_res.xl ====="
cat glob_res.xl
