#!/usr/bin/env bash
# One end-to-end run of each program under valgrind's memcheck, which must
# be clean: no invalid access, no use of unset values, no leaked block.
# mutab makes a gamma-rate table for 30 sites; taufit fits the n-rate model
# with it, with a 5-replicate bootstrap (the simulator included).  Built
# with debug information in build-valgrind/; the run is in
# build-valgrind/run/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh valgrind

dir=build-valgrind
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DTAUFIT_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$jobs" --target taufit mutab

run=$dir/run
rm -rf "$run"
mkdir -p "$run"
cd "$run"
bin=../

memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=all
          --errors-for-leak-kinds=all --track-origins=yes)

# Task 2 (gamma rates), 30 sites, alpha 0.5, transition bias 0.95.
printf '2\n30\n0.5\n0.95\nq\n' | "${memcheck[@]}" --log-file=mutab.valgrind "$bin/mutab/mutab" >mutab.out
echo "mutab under valgrind: clean"

cp ../../tests/data/estimation/sample5.txt input.txt
sed -i 's/^Hom_H30.txt$/Gam_H30.txt/' input.txt
"${memcheck[@]}" --log-file=taufit.valgrind "$bin/taufit/taufit" input.txt 5 5 0.95 >taufit.out
echo "taufit under valgrind: clean"
