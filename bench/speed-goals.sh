#!/usr/bin/env bash
# The speed workloads of the project, each run by a baseline build and by the
# current one in turn, in one run, on the CPU set given (default 0,1: two
# cores), with /usr/bin/time (wall seconds, user + system seconds, peak
# memory) and a check that both give the same result files where they must:
#
#   bench/speed-goals.sh BASE_BUILD [CURRENT_BUILD] [CPUS] > goals.txt
#
# (ONLY=46 runs only workloads 4 and 6, say.)
#   1. one --refine refit of the Mandenka data sets (bench/refine_accuracy on
#      300 replicate dumps: both paths in the current build, same run);
#   2. taufit --calibrate, Mandenka HVS-I (model 5), 1000 x 50, --threads 2;
#   3. scripts/alignment-to-fit.sh on the 80 HGDP mitogenomes, 1000
#      replicates (tables made beforehand, so mutab keeps them);
#   4. mismatch on 2,000 and 20,000 sequences of 16,569 sites
#      (bench/mito_alignment.py);
#   5. mutab --gamma 16569 --alpha 0.25 --bias 0.95 --threads 2 (same bytes);
#   6. mismatch's neutrality tests on 435 HVS-I-like sequences (357 sites),
#      10,000 simulations, 1 thread (same P-values).
set -euo pipefail
only=${ONLY:-123456}
step() { [[ $only == *$1* ]]; }
root=$(cd "$(dirname "$0")/.." && pwd)
base=$(cd "$1" && pwd)
cur=$(cd "${2:-$root/build}" && pwd)
cpus=${3:-0,1}
data=${DATA_DIR:-$root/../shared/data}
[ -d "$data" ] || data=$root/examples
work=$(mktemp -d /tmp/speed-goals.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

pin() { taskset -c "$cpus" "$@"; }
# timed LABEL DIR COMMAND...: runs in DIR, prints wall, cpu, peak memory.
timed() {
  local label=$1 dir=$2; shift 2
  (cd "$dir" && /usr/bin/time -f "%e %U %S %M" -o ../time.txt "$@" > console.txt 2>&1) || true
  # The last line: a failed command's status line comes first.
  read -r wall user sys rss < <(tail -n 1 time.txt)
  printf '%-16s %-44s wall %7.2f s  cpu %7.2f s  peak %6d MB\n' "$label" "$(basename "$dir")" \
    "$wall" "$(echo "$user + $sys" | bc)" "$((rss / 1024))"
}
same() { if cmp -s "$1" "$2"; then echo "    same file: $(basename "$1")"; else echo "    DIFFERENT: $(basename "$1")"; fi; }

echo "# $(date -u +%Y-%m-%dT%H:%MZ), CPUs $cpus, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "# baseline $base, current $cur"

mkdir tables && (cd tables && printf '2\n357\n0.25\n0.95\nq\n' | "$cur/mutab/mutab" > /dev/null)

if step 1; then
echo "## 1. one --refine refit (Mandenka, model 5, 300 replicate data sets)"
mkdir r1 && ln -s "$work"/tables/*.txt r1/ && cp "$root/examples/mandenka_hvs1.txt" r1/
(cd r1 && "$base/taufit/taufit" --seed 11 --dump-replicates dump.txt mandenka_hvs1.txt 300 5 0.95 > /dev/null 2>&1)
fit=$(sed -n '/^Estimated parameters:/,/^$/p' r1/mandenka_hvs1_res.xl | awk -F'\t' 'NF==3{printf "%s ", $3}')
(cd r1 && pin "$cur/bench/refine_accuracy" Gam_H357.txt 28 $fit dump.txt)

fi
if step 2; then
echo "## 2. taufit --calibrate, Mandenka, 1000 x 50, --threads 2"
for b in base cur; do
  mkdir "cal_$b" && ln -s "$work"/tables/*.txt "cal_$b"/ && cp "$root/examples/mandenka_hvs1.txt" "cal_$b"/
  bin=$base; [ $b = cur ] && bin=$cur
  timed "calibrate" "cal_$b" taskset -c "$cpus" "$bin/taufit/taufit" --seed 1 --calibrate --threads 2 \
    mandenka_hvs1.txt 1000 5 0.95
done

fi
if step 3; then
echo "## 3. scripts/alignment-to-fit.sh, 80 mitogenomes, 1000 replicates"
if [ -f "$data/hgdp_mitogenomes.fasta.gz" ]; then
  mkdir -p mito_cur/run mito_base/run
  (cd mito_cur && NO_BUILD=1 BUILD_DIR="$cur" RUN_DIR="$work/mito_cur/run" BOOTSTRAPS=2 \
    bash "$root/scripts/alignment-to-fit.sh" "$data/hgdp_mitogenomes.fasta.gz" > /dev/null 2>&1)
  cp mito_cur/run/Gam_H*.txt* mito_base/run/
  base_src=$(cd "$base/.." && pwd)
  timed "script" "mito_base" env NO_BUILD=1 BUILD_DIR="$base" RUN_DIR="$work/mito_base/run" \
    BOOTSTRAPS=1000 taskset -c "$cpus" bash "$base_src/scripts/alignment-to-fit.sh" \
    "$data/hgdp_mitogenomes.fasta.gz"
  timed "script" "mito_cur" env NO_BUILD=1 BUILD_DIR="$cur" RUN_DIR="$work/mito_cur/run" \
    BOOTSTRAPS=1000 taskset -c "$cpus" bash "$root/scripts/alignment-to-fit.sh" \
    "$data/hgdp_mitogenomes.fasta.gz"
  for d in mito_base mito_cur; do
    echo "    $d: $(sed -n '/^Estimated parameters:/,/^$/p' $d/run/hgdp_mitogenomes_res.xl | tr '\n\t' '  ')"
  done
fi

fi
if step 4; then
echo "## 4. mismatch, 2,000 and 20,000 x 16,569, 2 threads"
for n in 2000 20000; do
  "$root/bench/mito_alignment.py" "$n" 16569 20 7 > "m$n.fasta"
  echo "    file: $(( $(stat -c %s "m$n.fasta") / 1048576 )) MB"
  for b in base cur; do
    bin=$base; [ $b = cur ] && bin=$cur
    mkdir "mm${n}_$b" && ln -s "$work/m$n.fasta" "mm${n}_$b/m.fasta"
    timed "mismatch $n" "mm${n}_$b" taskset -c "$cpus" "$bin/mismatch/mismatch" --threads 2 --seed 1 \
      --max-input-size 1G m.fasta
  done
  same "mm${n}_base/m_mismatch.xl" "mm${n}_cur/m_mismatch.xl"
done

fi
if step 5; then
echo "## 5. mutab --gamma 16569, 2 threads"
for b in base cur; do
  bin=$base; [ $b = cur ] && bin=$cur
  mkdir "mt_$b"
  timed "mutab" "mt_$b" taskset -c "$cpus" "$bin/mutab/mutab" --gamma 16569 --alpha 0.25 --bias 0.95 \
    --threads 2
done
same mt_base/Gam_H16569.txt mt_cur/Gam_H16569.txt

fi
if step 6; then
echo "## 6. neutrality, 435 x 357, 10,000 simulations, 1 thread"
# 435 HVS-I-long sequences of real variation: the 319 control regions of
# Tishkoff et al. cut to their first 357 columns and the first 116 Mandenka.
python3 - "$data" > hvs435.fasta <<'PY'
import sys
def read(path):
    seqs, name = [], None
    for line in open(path):
        line = line.strip()
        if line.startswith(">"):
            seqs.append([line[1:].split()[0], ""])
        elif line:
            seqs[-1][1] += line
    return seqs
t = read(sys.argv[1] + "/tishkoff2007_control_region.fasta")
m = read(sys.argv[1] + "/mandenka_hvs1.fasta")
for name, s in t[:319] + m[:116]:
    print(">" + name + "\n" + s[:357])
PY
for b in base cur; do
  bin=$base; [ $b = cur ] && bin=$cur
  mkdir "nt_$b" && ln -s "$work/hvs435.fasta" "nt_$b/h.fasta"
  timed "neutrality" "nt_$b" taskset -c "${cpus%%,*}" "$bin/mismatch/mismatch" --threads 1 --seed 3 \
    --simulations 10000 h.fasta
done
for b in base cur; do echo "    $b: $(grep '_p' nt_$b/h_stats.xl | tr '\n\t' '  ')"; done

fi
