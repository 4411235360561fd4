#!/usr/bin/env bash
# Sets everything up, builds, checks the locking annotations, runs every
# test, and runs the central server's suites and the fuzz targets' replays
# once more in the sanitizer build.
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
# The central server's suites (label "server") and the fuzz targets' seed
# replays (label "fuzz") with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/): built beside the tests at the lowest priority as well, run
# after them. On two processors the build takes some 19 minutes of
# processor time, mostly out of what the tests leave, and the run about
# three minutes.
sanitized="server_tests servernet_tests fuzz_definition fuzz_xmlrpc_values fuzz_http_reply fuzz_http_request"
sanitized+=" fuzz_xmlrpc_call fuzz_url fuzz_cookie fuzz_scm_frames"
nice -n 19 scripts/sanitize.sh --build-only --targets "$sanitized" > build/sanitize-build.log 2>&1 &
asan=$!
status=0
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=$?
if ! wait "$pass"; then
    status=1
fi
cat build/thread-safety.log
if wait "$asan"; then
    scripts/sanitize.sh --tests-only -L 'server|fuzz' || status=$?
else
    tail -n 50 build/sanitize-build.log
    status=1
fi
exit "$status"
