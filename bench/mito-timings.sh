#!/usr/bin/env bash
# Timed runs of whole mitogenomes (16,569 sites), each once, processor (user
# + sys) and wall times side by side (the machine may be shared):
#   1. mutab tables of 1000, 5000 and 16,569 sites (gamma, alpha 0.25, bias
#      0.95) and one homogeneous class of 16,569 sites: time and file size;
#   2. 80 sequences from alignment to a model-5 fit with 1000 bootstrap
#      replicates: mismatch, mutab, taufit --threads 2;
#   3. 2000 sequences: mismatch and mutab in full, taufit --threads 2 with
#      REPLICATES_2000 replicates (default 50), extrapolated to 1000.
# The alignments come from bench/mito_alignment.py (star genealogy, Poisson(40)
# hits per sequence).
#
#   bench/mito-timings.sh [BUILD_DIR] > timings.txt      (BUILD_DIR default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
replicates_2000=${REPLICATES_2000:-50}
work=$(mktemp -d /tmp/mito-timings.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# timed LABEL COMMAND...: one line "LABEL  user+sys  wall  max RSS".
timed() {
  local label=$1; shift
  /usr/bin/time -f "%U %S %e %M" -o time.txt "$@" > "out_${label// /_}.txt" 2>&1
  read -r user sys wall rss < time.txt
  printf '%-58s user+sys %7.1f s  wall %7.1f s  max %6d MB\n' "$label" \
    "$(echo "$user + $sys" | bc)" "$wall" "$((rss / 1024))"
}

size_mb() { echo "scale=1; $(stat -c %s "$1") / 1048576" | bc; }

echo "# $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
mutab=$build/mutab/mutab
for n in 1000 5000 16569; do
  mkdir -p "t$n" && cd "t$n"
  timed "mutab --gamma $n --alpha 0.25 --bias 0.95" "$mutab" --gamma "$n" --alpha 0.25 --bias 0.95
  echo "    Gam_H$n.txt: $(size_mb "Gam_H$n.txt") MB"
  cd ..
done
mkdir -p h && cd h
timed "mutab --homogeneous 16569 --bias 0.95" "$mutab" --homogeneous 16569 --bias 0.95
echo "    H16569.txt: $(size_mb H16569.txt) MB"
cd ..

for n in 80 2000; do
  mkdir -p "s$n" && cd "s$n"
  "$root/bench/mito_alignment.py" "$n" 16569 40 "$n" > mito.fasta
  timed "mismatch $n x 16569 --threads 2" "$build/mismatch/mismatch" --threads 2 --seed 1 \
    --start 60,1,500 mito.fasta
  read -r -a args <<<"$(awk -F'\t' '$1 == "mutab_arguments" { print $2 }' mito_stats.xl)"
  timed "mutab ${args[*]} --bias 0.95" "$mutab" --threads 2 "${args[@]}" --bias 0.95
  reps=1000
  [ "$n" = 2000 ] && reps=$replicates_2000
  timed "taufit --threads 2, $n sequences, $reps replicates, model 5" \
    "$build/taufit/taufit" --threads 2 --seed 1 mito.txt "$reps" 5 0.95
  sed -n '/^Estimated parameters:/,/^$/p' mito_res.xl | tr '\n' ' ' | sed 's/^/    /; s/$/\n/'
  cd ..
done
