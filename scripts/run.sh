#!/usr/bin/env bash
# Installs what is missing, builds the host programs, modules and the simulation peer, and runs the
# simulated sample robot from the build tree: yqSimPeer (the outside simulator, on 127.0.0.1 at the
# port of [Simulator] in params/config_site.ini, driving a slow loop of the sample site) and yqRobot
# with the simulation modules, which loads the sample map, relocates and localizes on simulated scans.
# Extra arguments replace yqRobot's module selection (e.g. --without Laser). Ctrl-C stops both.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YQ_BUILD_DIR:-$root/build}

YQ_TARGET=yq_runtime bash "$root/scripts/build.sh"
cd "$build/bin"

# The build copies only missing files into build/params/: a site file from an older build may lack the
# simulator's section.
if ! grep -q '^\[Simulator\]' ../params/config_site.ini 2>/dev/null; then
  echo "warning: build/params/config_site.ini has no [Simulator] section; delete it to get the sample back" >&2
fi
# The simulator's port as the live site file names it (the sample's 18101 when it names none).
port=$(awk -F= '/^\[/{s=($0=="[Simulator]")} s && $1~/^[ \t]*port[ \t]*$/{gsub(/[ \t\r]/,"",$2); print $2; exit}' \
    ../params/config_site.ini 2>/dev/null || true)
port=${port:-18101}

./yqSimPeer --port "$port" --drive loop > ../log/yqSimPeer.log 2>&1 &
peer=$!
trap 'kill "$peer" 2>/dev/null || true' EXIT
echo "yqSimPeer (pid $peer) on 127.0.0.1:$port, output in build/log/yqSimPeer.log"

if [ "$#" -eq 0 ]; then
  set -- --with SimulatorClient SimulatorDriver DefaultTask Logger Crate Comm Localization
fi
status=0
./yqRobot "$@" || status=$?
exit "$status"
