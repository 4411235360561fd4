#!/usr/bin/env bash
# Configures and builds into build/ (programs and their files in build/bin).
#
#   scripts/build.sh              everything: programs, plug-in, tests, benchmarks
#   scripts/build.sh TARGET...    only those targets (and what they need)
#
# A build/ folder copied or moved with its checkout holds a CMake cache made
# for the old folder, which CMake refuses; such a cache (and CMake's files
# beside it) is set aside and the tree configured afresh. The programs'
# files in build/bin (configuration, certificate, logs) stay.
set -euo pipefail
cd "$(dirname "$0")/.."
TOP="$PWD"

cache_home() {
  sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' build/CMakeCache.txt 2>/dev/null | head -n 1
}
if [ -f build/CMakeCache.txt ]; then
  home="$(cache_home)"
  if [ -n "$home" ] && [ "$(realpath -m "$home")" != "$(realpath -m "$TOP")" ]; then
    echo "build/ was configured for $home; configuring it afresh for $TOP"
    rm -f build/CMakeCache.txt
    # Every generated file names the old folder.
    find build -name CMakeFiles -type d -prune -exec rm -rf {} +
    rm -f build/Makefile build/cmake_install.cmake build/CTestTestfile.cmake
  fi
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ $# -gt 0 ]; then
  cmake --build build -j"$(nproc)" --target "$@"
else
  cmake --build build -j"$(nproc)"
fi
