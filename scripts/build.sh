#!/usr/bin/env bash
# Installs what is missing, configures and builds into build/ (or $YQ_BUILD_DIR).
# YQ_TARGET names one target to build instead of all; YQ_BUILD_JOBS sets the number of parallel
# compilations (Ninja's default is the number of cores plus two; a unity batch of heavy units takes up to
# about 2 GB, so lower it on a machine short of memory). Extra arguments are passed to CMake's configure
# step, e.g. -DYQ_SANITIZE=address.
#
# A built tree starts at once: the dependency check runs only when the package list changed since it
# last passed, and the configure step only when the CMake inputs (every CMakeLists.txt and *.cmake file
# of the source tree) or the configure arguments changed since it last succeeded. The stamps live in
# <build>/.yq_stamps/; delete that folder (or set YQ_FORCE_CHECKS=1) to run both again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${YQ_BUILD_DIR:-$root/build}
stamps="$build/.yq_stamps"

# The text of a stamp: a checksum of the given files' names and contents and of the extra words (one
# checksum process for all files: a process per file costs seconds on a busy machine).
stamp_of() {
  local words=$1
  shift
  { printf '%s\n' "$words"; [ "$#" -eq 0 ] || sha256sum -- "$@"; } | sha256sum | cut -d' ' -f1
}
# True when the stamp file holds the text.
stamp_holds() { [ -z "${YQ_FORCE_CHECKS:-}" ] && [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }
write_stamp() { mkdir -p "$stamps" && printf '%s\n' "$2" > "$1"; }

deps_stamp=$(stamp_of "" "$root/scripts/install_deps.sh")
if ! stamp_holds "$stamps/deps" "$deps_stamp"; then
  bash "$root/scripts/install_deps.sh"
  write_stamp "$stamps/deps" "$deps_stamp"
fi

# The CMake inputs of the source tree, build folders left out.
build_rel="./${build#"$root"/}"
mapfile -t cmake_inputs < <(cd "$root" && find . \( -path ./.git -o -path './build*' -o -path ./out -o -path "$build_rel" \) -prune -o \
    \( -name CMakeLists.txt -o -name '*.cmake' -o -name '*.cmake.in' -o -name '*.pc.in' \) -type f -print | LC_ALL=C sort)
configure_stamp=$(cd "$root" && stamp_of "$build RelWithDebInfo $*" "${cmake_inputs[@]}")
if ! stamp_holds "$stamps/configure" "$configure_stamp" || [ ! -f "$build/build.ninja" ]; then
  rm -f "$stamps/configure"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  write_stamp "$stamps/configure" "$configure_stamp"
fi

jobs=()
[ -n "${YQ_BUILD_JOBS:-}" ] && jobs=(-j "$YQ_BUILD_JOBS")
if [ -n "${YQ_TARGET:-}" ]; then
  cmake --build "$build" "${jobs[@]}" --target "$YQ_TARGET"
else
  cmake --build "$build" "${jobs[@]}"
fi
