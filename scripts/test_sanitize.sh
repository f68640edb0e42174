#!/usr/bin/env bash
# Builds a few test programs under AddressSanitizer and UndefinedBehaviorSanitizer (-DYQ_SANITIZE=address)
# into build-asan/ (or $YQ_SANITIZE_BUILD_DIR) and runs their tests with CTest. The arguments name the test
# programs (default: the JSON binding's tests with their fuzz run, and the delivered communication
# module's host tests, where the remote link reads frames from strangers); each program's robot modules and
# hosts are built with it. Only these targets are built, not the whole tree: the sanitizer build of
# everything would double the time of the suite. YQ_BUILD_JOBS sets the parallel compilations, as for
# scripts/build.sh, YQ_TEST_JOBS the tests run at once (default: the number of cores). Prints the build and
# test times at the end. The folder has a variable of its own: a YQ_BUILD_DIR exported for the other
# scripts names a tree without sanitizers, which this script would configure anew.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YQ_SANITIZE_BUILD_DIR:-$root/build-asan}
# The particle filters' seed, fixed as in scripts/test.sh.
export YQ_RANDOM_SEED="${YQ_RANDOM_SEED-1}"
programs=("$@")
[ "${#programs[@]}" -gt 0 ] || programs=(yqJsonMakerTest yqCommHostTest)

t0=$(date +%s)
# scripts/build.sh installs what is missing and configures; the first program is built there.
YQ_BUILD_DIR="$build" YQ_TARGET="${programs[0]}" bash "$root/scripts/build.sh" -DYQ_SANITIZE=address \
  -DYQ_BUILD_BENCH=OFF
jobs=()
[ -n "${YQ_BUILD_JOBS:-}" ] && jobs=(-j "$YQ_BUILD_JOBS")
if [ "${#programs[@]}" -gt 1 ]; then
  cmake --build "$build" "${jobs[@]}" --target "${programs[@]:1}"
fi
t1=$(date +%s)
# Every test of those programs: CTest names them <program>/<suite>. When none matches (only hosts or
# tools named), the run fails rather than passing with nothing run.
pattern="^($(IFS='|'; echo "${programs[*]}"))/"
status=0
(cd "$build" && ctest --output-on-failure --no-tests=error -j"${YQ_TEST_JOBS:-$(nproc)}" --timeout 600 \
  -R "$pattern") || status=$?
t2=$(date +%s)
echo "build time: $((t1 - t0)) s, test time: $((t2 - t1)) s"
exit $status
