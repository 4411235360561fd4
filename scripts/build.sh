#!/usr/bin/env bash
# Configures and builds into build/ (programs and their files in build/bin).
#
#   scripts/build.sh                      everything this machine has the packages for:
#                                         programs, plug-in, desktop application, tests,
#                                         fuzz targets, benchmarks
#   scripts/build.sh TARGET...            only those targets (and what they need), the
#                                         tree configured as for everything
#   scripts/build.sh --main               the main job (scripts/run.sh): scmd, kestrevane,
#                                         sprocklet and the web plug-in; a new build/ is
#                                         configured without the other parts
#   scripts/build.sh ... -DNAME=VALUE     a setting for CMake's configure
#
# Each part beside the main job's programs (the tests, the desktop
# application, the fuzz targets, the benchmarks) is configured when asked
# for, and left out with one line naming the package list that brings it
# when this machine lacks a package it needs (or, its switch off, with one
# line saying what builds it). The main job's build leaves the parts of a
# build/ that an earlier build configured (scripts/build.sh, scripts/test.sh)
# as they are, so that its tests, and the compile commands the thread-safety
# pass reads, stay whole; a part whose package has gone since is left out
# with its line, so that configure cannot fail either. Every configure looks
# for every package again, one hidden from an earlier configure
# (CMAKE_DISABLE_FIND_PACKAGE_..., as scripts/test.sh's first build does)
# too. The main job's build and the whole one share build/: one after the
# other compiles nothing again, as the programs are built alike.
#
# A build/ folder copied or moved with its checkout holds a CMake cache made
# for the old folder, which CMake refuses; such a cache (and CMake's files
# beside it) is set aside and the tree configured afresh. The programs'
# files in build/bin (configuration, certificate, logs) stay.
set -euo pipefail
cd "$(dirname "$0")/.."
TOP="$PWD"

# What the main job runs (scripts/run.sh).
MAIN_TARGETS=(scmd kestrevane sprocklet services_app)
PARTS=(TESTS DESKTOP FUZZ BENCH)
main=""
settings=()
targets=()
for arg in "$@"; do
  case "$arg" in
    --main) main=1; targets+=("${MAIN_TARGETS[@]}") ;;
    -D*) settings+=("$arg") ;;
    -*) echo "usage: scripts/build.sh [--main] [-DNAME=VALUE...] [TARGET...]" >&2; exit 2 ;;
    *) targets+=("$arg") ;;
  esac
done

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

# The parts' switches: all on, or for the main job off where build/ has
# none yet.
switches=()
for part in "${PARTS[@]}"; do
  if [ -z "$main" ]; then
    switches+=("-DKV_BUILD_$part=ON")
  elif ! grep -q "^KV_BUILD_$part:BOOL=" build/CMakeCache.txt 2>/dev/null; then
    switches+=("-DKV_BUILD_$part=OFF")
  fi
done
# CMake's own progress goes nowhere; its errors, warnings and the lines
# naming what is left out (standard error) show. A setting that only a part
# left out would read (a package hidden from the main job, which never looks
# for it) is no mistake, and not warned about.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo --no-warn-unused-cli -U 'CMAKE_DISABLE_FIND_PACKAGE_*' \
  "${switches[@]}" "${settings[@]}" >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build build -j"$(nproc)" --target "${targets[@]}"
else
  cmake --build build -j"$(nproc)"
fi
