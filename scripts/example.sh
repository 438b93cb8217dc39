#!/usr/bin/env bash
# Builds the programs and runs a real analysis end to end in example-run/:
# mutab computes the H table for 357 sites with gamma-distributed rates
# (alpha 0.25, transition bias 0.95), then taufit fits the Mandenka HVS-I
# mismatch distribution under the n-rate model with 100 bootstrap replicates
# of seed value 1, writing a JSON document from which scripts/plot-mismatch
# draws the figure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs" --target taufit mutab

rm -rf example-run
mkdir example-run
cd example-run
cp ../examples/mandenka_hvs1.txt .

# Task 2 (gamma rates), 357 sites, alpha 0.25, transition bias 0.95, then
# any character to close.
printf '2\n357\n0.25\n0.95\nq\n' | ../build/mutab/mutab

# Seed value 1 (the same run every time, with the run report at the end of
# the result file), the results also as JSON, times in generations and
# years (3.5e-6 per site per generation, 25-year generations), input file,
# 100 bootstrap replicates, model 5 (n rates), transition rate 0.95.
../build/taufit/taufit --seed 1 --json mandenka_hvs1.json --mu 3.5e-6 --generation-time 25 \
  mandenka_hvs1.txt 100 5 0.95

# The figure, when Debian's Python has matplotlib.
if /usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1; then
  ../scripts/plot-mismatch --title "Mandenka HVS-I" mandenka_hvs1.json mandenka_hvs1.png
  echo "Figure: example-run/mandenka_hvs1.png"
fi

echo
echo "===== example-run/mandenka_hvs1_res.xl ====="
cat mandenka_hvs1_res.xl
echo "===== example-run/glob_res.xl ====="
cat glob_res.xl
