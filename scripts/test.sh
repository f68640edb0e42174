#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with CTest.
# Prints the build and test times at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YQ_BUILD_DIR:-$root/build}

t0=$(date +%s)
bash "$root/scripts/build.sh" "$@"
t1=$(date +%s)
status=0
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=$?
t2=$(date +%s)
echo "build time: $((t1 - t0)) s, test time: $((t2 - t1)) s"
exit $status
