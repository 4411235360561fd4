#!/usr/bin/env bash
# Sets everything up, builds, checks the locking annotations and runs every
# test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
# What guards what: clang's thread-safety analysis over the product's
# sources. It runs beside the tests at the lowest priority: most tests wait
# on timers, processes and peers, so the pass takes the processor time they
# leave and gives way whenever a test wants it. Both must pass.
nice -n 19 scripts/thread-safety.sh build > build/thread-safety.log 2>&1 &
pass=$!
status=0
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=$?
if ! wait "$pass"; then
    status=1
fi
cat build/thread-safety.log
exit "$status"
