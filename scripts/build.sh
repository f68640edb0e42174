#!/usr/bin/env bash
# Installs what is missing, configures and builds into build/ (or $YQ_BUILD_DIR).
# YQ_TARGET names one target to build instead of all. Extra arguments are passed to CMake's
# configure step, e.g. -DYQ_SANITIZE=address.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YQ_BUILD_DIR:-$root/build}

bash "$root/scripts/install_deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
if [ -n "${YQ_TARGET:-}" ]; then
  cmake --build "$build" --target "$YQ_TARGET"
else
  cmake --build "$build"
fi
