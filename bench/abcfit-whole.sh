#!/usr/bin/env bash
# Times abcfit on the bundled Mandenka alignment: 4 models x 100,000
# simulations, the inference and --validate 200, on --threads 2 (wall time,
# CPU time, largest resident memory, time of one core per simulation), and
# beside it one bootstrap replicate of taufit (1000 replicates of model 5,
# one thread, the Gam_H357 table made first).  With --mitogenomes also the
# 80 HGDP mitogenomes of $DATA_DIR (default ../shared/data beside the
# checkout), or the file given.
#
#   bench/abcfit-whole.sh [--build DIR] [--threads N] [--simulations N]
#                         [--mitogenomes [FILE]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
threads=2
simulations=100000
mito=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --simulations) simulations=$2; shift 2 ;;
    --mitogenomes)
      mito=${DATA_DIR:-$root/../shared/data}/hgdp_mitogenomes.fasta.gz
      if [ $# -gt 1 ] && [ "${2#--}" = "$2" ]; then mito=$2; shift; fi
      shift ;;
    *) echo "usage: $0 [--build DIR] [--threads N] [--simulations N] [--mitogenomes [FILE]]" >&2; exit 2 ;;
  esac
done
[ -x "$build/abcfit/abcfit" ] || { echo "no $build/abcfit/abcfit: build it first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

timed() {  # label, then the command: one line of wall s, CPU s, max RSS MB
  local label=$1; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/out" 2>&1 || { cat "$work/out"; exit 1; }
  read -r wall user sys rss <"$work/time"
  printf '%-44s wall %7.1f s   CPU %7.1f s   max RSS %6.0f MB\n' "$label" "$wall" \
    "$(echo "$user + $sys" | bc)" "$(echo "$rss / 1024" | bc)"
}

cd "$work"
timed "abcfit Mandenka 4 x $simulations, --validate 200" \
  "$build/abcfit/abcfit" --seed 1 --threads "$threads" --simulations "$simulations" --validate 200 \
  --json m.json "$root/examples/mandenka_hvs1.fasta"
grep -E "reference table|validation on" "$work/out" | sed 's/^ */  /'
if [ -n "$mito" ]; then
  timed "abcfit mitogenomes 4 x $simulations, --validate 200" \
    "$build/abcfit/abcfit" --seed 1 --threads "$threads" --simulations "$simulations" --validate 200 "$mito"
  grep -E "sequences,|reference table|validation on" "$work/out" | sed 's/^ */  /'
fi
if [ -x "$build/taufit/taufit" ] && [ -x "$build/mutab/mutab" ]; then
  "$build/mutab/mutab" --gamma 357 --alpha 0.25 --bias 0.95 >/dev/null 2>&1
  cp "$root/examples/mandenka_hvs1.txt" .
  timed "taufit Mandenka model 5, 1000 replicates, 1 thread" \
    "$build/taufit/taufit" --seed 1 --threads 1 mandenka_hvs1.txt 1000 5 0.95
  echo "  one taufit replicate: $wall ms of one core (1000 in $wall s: simulation and refit)"
fi
