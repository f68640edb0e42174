#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the benchmarks need.
# Idempotent: when everything is present it prints nothing and changes nothing.
set -euo pipefail

packages=(
  # build tools
  build-essential cmake ninja-build ccache mold pkg-config clang clang-format
  # framework, hosts and modules
  qtbase5-dev libqt5network5 libqt5widgets5
  libopencv-dev libeigen3-dev libceres-dev libpcl-dev
  libboost-dev libboost-filesystem-dev libboost-thread-dev libboost-system-dev
  libboost-date-time-dev libboost-program-options-dev
  libprotobuf-dev protobuf-compiler
  libgoogle-glog-dev libabsl-dev libflann-dev
  nlohmann-json3-dev rapidjson-dev liblog4cpp5-dev
  libcurl4-openssl-dev libgoogle-perftools-dev libusb-1.0-0-dev
  libxmlrpc-c++8-dev libxmlrpc-core-c3-dev libapriltag-dev
  libmosquitto-dev zlib1g-dev libarchive-dev
  libgpiod-dev
  # tests, tools and benchmark peers
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  mosquitto mosquitto-clients libsqlite3-dev zip unzip tar xvfb usbutils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing ${#missing[@]} missing packages: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
