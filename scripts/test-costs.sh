#!/usr/bin/env bash
# Writes cmake/TestCosts.txt, the time of each CTest entry that CTest starts the longest
# entries by (cmake/TestProgram.cmake), from what a build folder's runs measured (default
# build/): one "<entry> <seconds>" line per entry. Run it after a full `ctest --preset ci`
# pinned to two cores (`taskset -c 0,1`) with the test servers on the same two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
data="${1:-build}/Testing/Temporary/CTestCostData.txt"
[ -f "$data" ] || { echo "test-costs: no $data (run the tests first)" >&2; exit 1; }
# The lines before "---" (the failed entries follow it): name, runs, mean seconds. Only the
# entries that take a COST from the file: the test programs' and those core_test_cost names
# (the fuzz seeds and the source checks take none).
awk '$0 == "---" { exit } NF == 3 && $1 !~ /^fuzz\./ && $1 != "layer_rules" && $1 != "long_functions" {
       printf "%s %.1f\n", $1, $3 }' "$data" | LC_ALL=C sort > cmake/TestCosts.txt
echo "test-costs: $(wc -l < cmake/TestCosts.txt) entries in cmake/TestCosts.txt"
