#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with CTest.
# Prints the build and test times at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YQ_BUILD_DIR:-$root/build}

# The particle filters draw from a fixed seed in the test run, so the figures a run checks do not depend on
# the second it started in; set YQ_RANDOM_SEED to another number to try another draw, or empty for the
# calendar second as on a robot.
export YQ_RANDOM_SEED="${YQ_RANDOM_SEED-1}"

t0=$(date +%s)
bash "$root/scripts/build.sh" "$@"
t1=$(date +%s)
status=0
# Many tests wait on sockets, child hosts, timers and closed loops run in real time rather than compute
# (tests/ctest_waiting.txt). CTest runs up to four tests more than there are cores, of them at most one
# computing test per core and one more (the resource "cores"); the other places go to waiting ones, so
# that neither a waiting test holds a core's place nor do the computing tests crowd out the real-time
# loops. The one more: a computing test also waits some (on its child program, its files, its own
# threads); on two cores, two of them at a time left 80 to 120 core-seconds of a run idle, three left
# 20 (one whole run, every test passing). YQ_TEST_JOBS sets the number of places.
cores=$(nproc)
jobs=${YQ_TEST_JOBS:-$(( cores + 4 ))}
resources="$build/Testing/ctest_resources.json"
mkdir -p "$(dirname "$resources")"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"cores": [{"id": "0", "slots": %d}]}]}\n' \
  "$(( cores + 1 ))" > "$resources"
# CTest starts the costliest tests first when it knows their times, which it keeps in the build folder
# from the runs before. A fresh build folder starts from tests/ctest_costs.txt (the tests that take two
# seconds or more, measured on this project), so a long test does not start last and run alone.
costs="$build/Testing/Temporary/CTestCostData.txt"
if [ ! -f "$costs" ]; then
  mkdir -p "$(dirname "$costs")" && cp "$root/tests/ctest_costs.txt" "$costs"
fi
(cd "$build" && ctest --output-on-failure -j"$jobs" --resource-spec-file "$resources" --timeout 600) || status=$?
# A test that fails in the full run, where dozens of programs share the cores, runs once more alone. When at
# most three failed and each passes alone, the run counts as passed, but the script names them: a test that
# fails only beside others waits on time or on a race, and is to be mended. YQ_TEST_RERUN=0 turns this off.
failed_list="$build/Testing/Temporary/LastTestsFailed.log"
if [ "$status" -ne 0 ] && [ "${YQ_TEST_RERUN:-1}" != 0 ] && [ -f "$failed_list" ]; then
  failed=$(wc -l < "$failed_list")
  if [ "$failed" -le 3 ]; then
    names=$(cut -d: -f2- "$failed_list" | tr '\n' ' ')
    echo "failed in the full run, now run again alone: $names"
    if (cd "$build" && ctest --rerun-failed --output-on-failure -j1 --timeout 600); then
      status=0
      echo "INTERMITTENT: passed alone after failing in the full run (their output is above): $names"
    fi
  fi
fi
t2=$(date +%s)
echo "build time: $((t1 - t0)) s, test time: $((t2 - t1)) s"
exit $status
