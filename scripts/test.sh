#!/usr/bin/env bash
# Sets everything up, builds, checks the locking annotations and runs every
# test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
# What guards what: clang's thread-safety analysis over the product's sources.
scripts/thread-safety.sh build
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 600
