#!/usr/bin/env bash
# Installs the Debian packages the build needs (those missing; clang for the
# compile that CI makes with it too), then builds everything into ./build.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake make ninja-build g++ clang pkg-config libgtest-dev libgmock-dev libbenchmark-dev libssl-dev libxerces-c-dev libsqlite3-dev default-jdk-headless procps)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Ninja schedules every tree's compiles as one pool of jobs; a build tree
# configured before keeps its own generator.
export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"
cmake -S . -B build
cmake --build build -j"$(nproc)"
