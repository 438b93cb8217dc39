#!/usr/bin/env bash
# Whole-program benchmark: taufit with 1000 bootstrap replicates for each
# model on the bundled Mandenka data (models 2 to 4 with the inputs of
# bench/data, model 5 with examples/mandenka_hvs1.txt), one thread as by
# default and with --threads 2, then mutab making Gam_H300.txt (n = 300,
# alpha 0.25, bias 0.95).  Prints replicates per second and speed-ups.
#
#   bench/whole-program.sh [--baseline REV] [--replicates N] [--threads N]
#
# --baseline REV also builds revision REV (in a temporary worktree) and times
# it the same way, so one run gives the table before and after.  A baseline
# without --seed gets a fixed clock instead (bench/fixed_clock.cpp), so that
# both draw the same replicates; its result files are then compared with the
# current build's: the "same files" column.  Seed value: 1234.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
baseline=""
replicates=1000
threads=2
while [ $# -gt 0 ]; do
  case "$1" in
    --baseline) baseline=$2; shift 2 ;;
    --replicates) replicates=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    *) echo "usage: $0 [--baseline REV] [--replicates N] [--threads N]" >&2; exit 2 ;;
  esac
done
seed=1234
jobs=$(nproc 2>/dev/null || echo 2)
work=$(mktemp -d)
cleanup() {
  if [ -n "$baseline" ] && [ -d "$work/baseline-src" ]; then
    git -C "$root" worktree remove --force "$work/baseline-src" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

build() {  # build <source dir> <build dir>
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$2" -j"$jobs" --target taufit mutab >/dev/null
}
echo "Building ..." >&2
build "$root" "$work/build"
current="$work/build/taufit/taufit"
current_mutab="$work/build/mutab/mutab"
if [ -n "$baseline" ]; then
  git -C "$root" worktree add --detach "$work/baseline-src" "$baseline" >/dev/null 2>&1
  build "$work/baseline-src" "$work/build-baseline"
  g++ -O2 -shared -fPIC -o "$work/fixed_clock.so" "$root/bench/fixed_clock.cpp"
fi

# Tables, not timed: H1 ... H300 for models 2 to 4, Gam_H357 for model 5.
mkdir -p "$work/tables"
(cd "$work/tables" && printf '1\n300\n0.95\nq\n' | "$current_mutab" >/dev/null &&
  printf '2\n357\n0.25\n0.95\nq\n' | "$current_mutab" >/dev/null)

# Wall-clock seconds of a command run in a fresh copy of the tables.
# run_in <dir> <env assignments or -> <program> <args...>
run_in() {
  local dir=$1 envs=$2; shift 2
  rm -rf "$dir"; mkdir -p "$dir"
  ln -s "$work/tables"/*.txt "$dir"/ 2>/dev/null || true
  cp "$root"/bench/data/*.txt "$root"/examples/mandenka_hvs1.txt "$dir"/
  local start end
  start=$(date +%s.%N)
  if [ "$envs" = - ]; then
    (cd "$dir" && "$@" >console.txt 2>&1)
  else
    (cd "$dir" && env $envs "$@" >console.txt 2>&1)
  fi
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }' 
}

input_of() { if [ "$1" = 5 ]; then echo mandenka_hvs1.txt; else echo "mandenka_model$1.txt"; fi; }
result_of() { local i; i=$(input_of "$1"); echo "${i%.txt}_res.xl"; }
rate() { awk -v n="$replicates" -v t="$1" 'BEGIN { printf "%.1f", n / t }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '\n%s replicates per model, seed value %s; wall-clock seconds (2 cores shared with\nwhatever else runs)\n\n' "$replicates" "$seed"
if [ -n "$baseline" ]; then
  printf '| model | baseline %s rep/s | default rep/s | --threads %s rep/s | default vs baseline | --threads %s vs default | same files |\n' "$baseline" "$threads" "$threads"
  printf '|---|---|---|---|---|---|---|\n'
else
  printf '| model | default rep/s | --threads %s rep/s | --threads %s vs default |\n' "$threads" "$threads"
  printf '|---|---|---|---|\n'
fi
for model in 2 3 4 5; do
  input=$(input_of "$model")
  args=("$input" "$replicates" "$model" 0.95)
  if [ -n "$baseline" ]; then
    t_base=$(run_in "$work/run-base-$model" "LD_PRELOAD=$work/fixed_clock.so FIXED_CLOCK_MS=$seed" \
      "$work/build-baseline/taufit/taufit" "${args[@]}")
    t_cur=$(run_in "$work/run-cur-$model" "LD_PRELOAD=$work/fixed_clock.so FIXED_CLOCK_MS=$seed" \
      "$current" "${args[@]}")
  else
    t_cur=$(run_in "$work/run-cur-$model" - "$current" --seed "$seed" "${args[@]}")
  fi
  t_thr=$(run_in "$work/run-thr-$model" - "$current" --seed "$seed" --threads "$threads" "${args[@]}")
  if [ -n "$baseline" ]; then
    same=no
    res=$(result_of "$model")
    if cmp -s "$work/run-base-$model/$res" "$work/run-cur-$model/$res" &&
       cmp -s "$work/run-base-$model/glob_res.xl" "$work/run-cur-$model/glob_res.xl" &&
       cmp -s "$work/run-base-$model/gamma_distr.txt" "$work/run-cur-$model/gamma_distr.txt" &&
       cmp -s "$work/run-base-$model/console.txt" "$work/run-cur-$model/console.txt"; then
      same=yes
    fi
    printf '| %s | %s | %s | %s | %sx | %sx | %s |\n' "$model" "$(rate "$t_base")" "$(rate "$t_cur")" \
      "$(rate "$t_thr")" "$(ratio "$t_base" "$t_cur")" "$(ratio "$t_cur" "$t_thr")" "$same"
  else
    printf '| %s | %s | %s | %sx |\n' "$model" "$(rate "$t_cur")" "$(rate "$t_thr")" \
      "$(ratio "$t_cur" "$t_thr")"
  fi
done

printf '\nmutab Gam_H300.txt (n = 300, alpha 0.25, bias 0.95), wall-clock seconds\n\n'
t=$(run_in "$work/mutab-cur" - bash -c "printf '2\n300\n0.25\n0.95\nq\n' | $current_mutab")
if [ -n "$baseline" ]; then
  tb=$(run_in "$work/mutab-base" - bash -c "printf '2\n300\n0.25\n0.95\nq\n' | $work/build-baseline/mutab/mutab")
  printf '| baseline %s | current | speed-up |\n|---|---|---|\n| %.2f s | %.2f s | %sx |\n' "$baseline" "$tb" "$t" "$(ratio "$tb" "$t")"
else
  printf '| current |\n|---|\n| %.2f s |\n' "$t"
fi
