#!/usr/bin/env bash
# Whole-program benchmark: taufit with 1000 bootstrap replicates for each
# model on the bundled Mandenka data (models 2 to 4 with the inputs of
# bench/data, model 5 with examples/mandenka_hvs1.txt), one thread as by
# default and with --threads 2, then mutab making Gam_H300.txt (n = 300,
# alpha 0.25, bias 0.95).  Prints replicates per second and speed-ups.
#
#   bench/whole-program.sh [--baseline REV] [--replicates N] [--threads N]
#                          [--build DIR] [--baseline-build DIR]
#
# --baseline REV also builds revision REV (in a temporary worktree) and times
# it the same way, so one run gives the table before and after.  A baseline
# without --seed gets a fixed clock instead (bench/fixed_clock.cpp), so that
# both draw the same replicates; its result files are then compared with the
# current build's: the "same files" column.  Seed value: 1234.  --build and
# --baseline-build take existing Release build folders instead of building.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
baseline=""
current_build=""
baseline_build=""
replicates=1000
threads=2
while [ $# -gt 0 ]; do
  case "$1" in
    --baseline) baseline=$2; shift 2 ;;
    --replicates) replicates=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --build) current_build=$(cd "$2" && pwd); shift 2 ;;
    --baseline-build) baseline_build=$(cd "$2" && pwd); baseline=${baseline:-given}; shift 2 ;;
    *) echo "usage: $0 [--baseline REV] [--replicates N] [--threads N] [--build DIR]" \
            "[--baseline-build DIR]" >&2; exit 2 ;;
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
if [ -z "$current_build" ]; then
  current_build="$work/build"
  build "$root" "$current_build"
fi
current="$current_build/taufit/taufit"
current_mutab="$current_build/mutab/mutab"
if [ -n "$baseline" ]; then
  if [ -z "$baseline_build" ]; then
    git -C "$root" worktree add --detach "$work/baseline-src" "$baseline" >/dev/null 2>&1
    baseline_build="$work/build-baseline"
    build "$work/baseline-src" "$baseline_build"
  fi
  g++ -O2 -shared -fPIC -o "$work/fixed_clock.so" "$root/bench/fixed_clock.cpp"
fi

# Tables, not timed: H1 ... H300 for models 2 to 4, Gam_H357 for model 5.
mkdir -p "$work/tables"
(cd "$work/tables" && printf '1\n300\n0.95\nq\n' | "$current_mutab" >/dev/null &&
  printf '2\n357\n0.25\n0.95\nq\n' | "$current_mutab" >/dev/null)

# "wall user+sys" seconds of a command run in a fresh copy of the tables.
# run_in <dir> <env assignments or -> <program> <args...>
run_in() {
  local dir=$1 envs=$2; shift 2
  rm -rf "$dir"; mkdir -p "$dir"
  ln -s "$work/tables"/*.txt "$dir"/ 2>/dev/null || true
  cp "$root"/bench/data/*.txt "$root"/examples/mandenka_hvs1.txt "$dir"/
  local TIMEFORMAT='%R %U %S'
  if [ "$envs" = - ]; then
    { time (cd "$dir" && "$@" >console.txt 2>&1); } 2>"$dir/.time"
  else
    { time (cd "$dir" && env $envs "$@" >console.txt 2>&1); } 2>"$dir/.time"
  fi
  awk '{ printf "%.3f %.3f", $1, $2 + $3 }' "$dir/.time"
}
wall() { echo "${1% *}"; }
cpu() { echo "${1#* }"; }

input_of() { if [ "$1" = 5 ]; then echo mandenka_hvs1.txt; else echo "mandenka_model$1.txt"; fi; }
result_of() { local i; i=$(input_of "$1"); echo "${i%.txt}_res.xl"; }
rate() { awk -v n="$replicates" -v t="$1" 'BEGIN { printf "%.1f", n / t }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '\n%s replicates per model, seed value %s.  rep/s: replicates per wall-clock second;\n' "$replicates" "$seed"
printf 'cpu: user + system seconds (the fairer single-thread measure on a shared machine)\n\n'
if [ -n "$baseline" ]; then
  printf '| model | baseline %s rep/s (cpu s) | default rep/s (cpu s) | --threads %s rep/s (cpu s) | default vs baseline, wall (cpu) | --threads %s vs default, wall | same files |\n' "$baseline" "$threads" "$threads"
  printf '|---|---|---|---|---|---|---|\n'
else
  printf '| model | default rep/s (cpu s) | --threads %s rep/s (cpu s) | --threads %s vs default, wall |\n' "$threads" "$threads"
  printf '|---|---|---|---|\n'
fi
for model in 2 3 4 5; do
  input=$(input_of "$model")
  args=("$input" "$replicates" "$model" 0.95)
  if [ -n "$baseline" ]; then
    t_base=$(run_in "$work/run-base-$model" "LD_PRELOAD=$work/fixed_clock.so FIXED_CLOCK_MS=$seed" \
      "$baseline_build/taufit/taufit" "${args[@]}")
    t_cur=$(run_in "$work/run-cur-$model" "LD_PRELOAD=$work/fixed_clock.so FIXED_CLOCK_MS=$seed" \
      "$current" "${args[@]}")
  else
    t_cur=$(run_in "$work/run-cur-$model" - "$current" --seed "$seed" "${args[@]}")
  fi
  t_thr=$(run_in "$work/run-thr-$model" - "$current" --seed "$seed" --threads "$threads" "${args[@]}")
  cur="$(rate "$(wall "$t_cur")") ($(cpu "$t_cur"))"
  thr="$(rate "$(wall "$t_thr")") ($(cpu "$t_thr"))"
  if [ -n "$baseline" ]; then
    same=no
    res=$(result_of "$model")
    if cmp -s "$work/run-base-$model/$res" "$work/run-cur-$model/$res" &&
       cmp -s "$work/run-base-$model/glob_res.xl" "$work/run-cur-$model/glob_res.xl" &&
       cmp -s "$work/run-base-$model/gamma_distr.txt" "$work/run-cur-$model/gamma_distr.txt" &&
       cmp -s "$work/run-base-$model/console.txt" "$work/run-cur-$model/console.txt"; then
      same=yes
    fi
    printf '| %s | %s (%s) | %s | %s | %sx (%sx) | %sx | %s |\n' "$model" "$(rate "$(wall "$t_base")")" \
      "$(cpu "$t_base")" "$cur" "$thr" "$(ratio "$(wall "$t_base")" "$(wall "$t_cur")")" \
      "$(ratio "$(cpu "$t_base")" "$(cpu "$t_cur")")" "$(ratio "$(wall "$t_cur")" "$(wall "$t_thr")")" "$same"
  else
    printf '| %s | %s | %s | %sx |\n' "$model" "$cur" "$thr" "$(ratio "$(wall "$t_cur")" "$(wall "$t_thr")")"
  fi
done

printf '\nmutab Gam_H300.txt (n = 300, alpha 0.25, bias 0.95): wall-clock seconds (cpu s)\n\n'
t=$(run_in "$work/mutab-cur" - bash -c "printf '2\n300\n0.25\n0.95\nq\n' | $current_mutab")
if [ -n "$baseline" ]; then
  tb=$(run_in "$work/mutab-base" - bash -c "printf '2\n300\n0.25\n0.95\nq\n' | $baseline_build/mutab/mutab")
  printf '| baseline %s | current | speed-up, wall |\n|---|---|---|\n| %s s (%s) | %s s (%s) | %sx |\n' \
    "$baseline" "$(wall "$tb")" "$(cpu "$tb")" "$(wall "$t")" "$(cpu "$t")" "$(ratio "$(wall "$tb")" "$(wall "$t")")"
else
  printf '| current |\n|---|\n| %s s (%s) |\n' "$(wall "$t")" "$(cpu "$t")"
fi
