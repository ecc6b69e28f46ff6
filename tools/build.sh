#!/usr/bin/env bash
# Installs missing packages, configures and builds into a build folder.
#   tools/build.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
"$root/tools/install-deps.sh"
# Optimised as a release, without debug information: it would add a third
# to the build's time and nothing to the tool or its tests (later arguments
# may set other flags).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" \
  "$@" >/dev/null
ninja -C "$build" ${KELM_NINJA_TARGETS:-}
