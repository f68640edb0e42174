#!/usr/bin/env bash
# Installs what is missing, configures and builds into build/ (or $YQ_BUILD_DIR).
# YQ_TARGET names one target to build instead of all; YQ_BUILD_JOBS sets the number of parallel
# compilations (Ninja's default is the number of cores plus two; a unity batch of heavy units takes up to
# about 1.5 GB, so lower it on a machine short of memory). Extra arguments are passed to CMake's configure
# step, e.g. -DYQ_SANITIZE=address.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YQ_BUILD_DIR:-$root/build}

bash "$root/scripts/install_deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
jobs=()
[ -n "${YQ_BUILD_JOBS:-}" ] && jobs=(-j "$YQ_BUILD_JOBS")
if [ -n "${YQ_TARGET:-}" ]; then
  cmake --build "$build" "${jobs[@]}" --target "$YQ_TARGET"
else
  cmake --build "$build" "${jobs[@]}"
fi
