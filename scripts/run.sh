#!/usr/bin/env bash
# Installs what is missing, builds the host programs and modules, and starts the main host yqRobot
# from the build tree on the sample configuration of a simulated robot.
# Extra arguments go to yqRobot (e.g. --without Laser).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YQ_BUILD_DIR:-$root/build}

YQ_TARGET=yq_runtime bash "$root/scripts/build.sh"
cd "$build/bin"
exec ./yqRobot "$@"
