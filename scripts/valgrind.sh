#!/usr/bin/env bash
# One end-to-end run of each program under valgrind's memcheck, which must
# be clean: no invalid access, no use of unset values, no leaked block.
# mutab makes a gamma-rate table for 30 sites; taufit fits the n-rate model
# with it, with a 5-replicate bootstrap (the simulator included); mismatch
# reads one small alignment in every format (FASTA, gzip, the PHYLIP
# variants, NEXUS, Clustal) and one refused file.
#   scripts/valgrind.sh          built with debug information in
#                                build-valgrind/ (readable stack traces)
#   scripts/valgrind.sh build    the programs of an existing build folder
#                                (CI: the release build, built once)
# The run is in DIR/valgrind-run/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh valgrind

dir=${1:-build-valgrind}
jobs=$(nproc 2>/dev/null || echo 2)
if [ $# -eq 0 ]; then
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DTAUFIT_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$dir" -j"$jobs" --target taufit mutab mismatch

root=$PWD
bin=$(cd "$dir" && pwd)
run=$bin/valgrind-run
rm -rf "$run"
mkdir -p "$run"
cd "$run"

memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=all
          --errors-for-leak-kinds=all --track-origins=yes)

# Task 2 (gamma rates), 30 sites, alpha 0.5, transition bias 0.95.
printf '2\n30\n0.5\n0.95\nq\n' | "${memcheck[@]}" --log-file=mutab.valgrind "$bin/mutab/mutab" >mutab.out
echo "mutab under valgrind: clean"

cp "$root/tests/data/estimation/sample5.txt" input.txt
sed -i 's/^Hom_H30.txt$/Gam_H30.txt/' input.txt
"${memcheck[@]}" --log-file=taufit.valgrind "$bin/taufit/taufit" input.txt 5 5 0.95 >taufit.out
echo "taufit under valgrind: clean"

# mismatch: the alignment library on every format it reads.
seqs=(ACGTACGTAC ACGTACGTTC ACGAACG-AC TCGTACGTAN)
: >m.fa
for i in 0 1 2 3; do printf '>s%d\n%s\n' "$i" "${seqs[$i]}" >>m.fa; done
gzip -c m.fa >m.fa.gz
{ echo "4 10"; for i in 0 1 2 3; do echo "s$i ${seqs[$i]}"; done; } >relaxed.phy
{ echo "4 10"; for i in 0 1 2 3; do printf 's%-9d%s\n' "$i" "${seqs[$i]:0:5}"; done; echo
  for i in 0 1 2 3; do echo "${seqs[$i]:5}"; done; } >strict-interleaved.phy
{ printf '#NEXUS\nBEGIN DATA;\nDIMENSIONS NTAX=4 NCHAR=10;\nFORMAT DATATYPE=DNA GAP=- MISSING=?;\nMATRIX\n'
  for i in 0 1 2 3; do echo "s$i ${seqs[$i]}"; done; printf ';\nEND;\n'; } >m.nex
{ printf 'CLUSTAL W\n\n'; for i in 0 1 2 3; do echo "s$i    ${seqs[$i]}"; done; } >m.aln
printf '#NEXUS\nBEGIN DATA;\nDIMENSIONS NTAX=2 NCHAR=4;\nFORMAT DATATYPE=DNA GAP=\x80;\nMATRIX\na ACGT\nb AC-T\n;\nEND;\n' >bad.nex
for f in m.fa m.fa.gz relaxed.phy strict-interleaved.phy m.nex m.aln; do
  format=()
  [ "$f" = strict-interleaved.phy ] && format=(--format phylip-strict-interleaved)
  status=0
  "${memcheck[@]}" --log-file="mismatch-$f.valgrind" "$bin/mismatch/mismatch" "${format[@]}" \
    --threads 1 --start 1,1,50 -o "out-$f" "$f" >"mismatch-$f.out" || status=$?
  [ "$status" -eq 0 ] || { echo "mismatch $f: status $status"; cat "mismatch-$f.valgrind"; exit 1; }
done
status=0
"${memcheck[@]}" --log-file=mismatch-bad.valgrind "$bin/mismatch/mismatch" bad.nex >/dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || { echo "mismatch bad.nex: status $status"; cat mismatch-bad.valgrind; exit 1; }
echo "mismatch under valgrind (every format): clean"
