#!/usr/bin/env bash
# Times mismatch --amova on a study of 435 sequences in 12 groups (the
# Tishkoff et al. 2007 control regions of tests/data/structure drawn with
# replacement), AMOVA and every pairwise Phi_ST with 10,000 permutations each,
# on two cores (taskset) with --threads 2: with --regions (three levels) and
# without, and the same run without --amova for the rest of mismatch.
#   bench/amova-whole.sh [BUILD_DIR]        (default build; a Release build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
bin=$build/mismatch/mismatch
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
/usr/bin/python3 - "$here/tests/data/structure/tishkoff2007_control_region.fasta.gz" "$tmp" <<'PY'
import gzip, random, sys
src, out = sys.argv[1:3]
names, seqs = [], []
for line in gzip.open(src, "rt"):
    line = line.strip()
    if line.startswith(">"):
        names.append(line[1:]); seqs.append("")
    elif line:
        seqs[-1] += line
rng = random.Random(435)
with open(out + "/study.fasta", "w") as f, open(out + "/groups.txt", "w") as g, \
        open(out + "/regions.txt", "w") as r:
    for i in range(435):
        k = rng.randrange(len(seqs))
        f.write(f">s{i}_{names[k]}\n{seqs[k]}\n")
        g.write(f"s{i}_{names[k]}\tg{i % 12}\n")
    for k in range(12):
        r.write(f"g{k}\tr{k // 3}\n")
PY
cores=$(/usr/bin/python3 -c "import os; print(','.join(map(str, sorted(os.sched_getaffinity(0))[:2])))")
run() {
  local label=$1; shift
  local start end
  start=$(date +%s.%N)
  taskset -c "$cores" "$bin" --seed 1 --threads 2 --groups "$tmp/groups.txt" -o "$tmp/out" \
    "$@" "$tmp/study.fasta" > "$tmp/console.txt"
  end=$(date +%s.%N)
  printf '%-44s %6.2f s\n' "$label" "$(echo "$end - $start" | bc)"
}
echo "435 sequences, 12 groups, 2 cores (taskset -c $cores), --threads 2"
run "mismatch (no --amova; 1000 simulations)" 
run "mismatch --amova (10,000 permutations)" --amova
run "mismatch --amova --regions (4 regions)" --regions "$tmp/regions.txt"
run "mismatch --amova --simulations 1" --amova --simulations 1
run "mismatch --regions --distance tn93 --simulations 1" --regions "$tmp/regions.txt" --distance tn93 --simulations 1
