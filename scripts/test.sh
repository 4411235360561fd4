#!/usr/bin/env bash
# Sets everything up, builds, checks the locking annotations, runs every
# test, runs the central server's suites and the fuzz targets' replays once
# more in the sanitizer build, and the suites that start threads in the
# ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests
status=0
# The main job's build first, in build/ as scripts/run.sh makes it, with Qt 6
# and GoogleTest hidden (a machine set up for the main job alone); then the
# whole tree in the same folder, whose build compiles none of the main job's
# objects again. The configure matrix (each optional package hidden in turn,
# in temporary folders) is a test among the others
# (Scripts.TheTreeConfiguresWithEachOptionalPackageMissing).
scripts/check-optional-parts.sh --main-build || status=1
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
sanitized+=" fuzz_xmlrpc_call fuzz_url fuzz_cookie fuzz_scm_frames fuzz_xml_expat"
nice -n 19 scripts/sanitize.sh --build-only --targets "$sanitized" > build/sanitize-build.log 2>&1 &
asan=$!
# The suites that start threads (the server's network and service, the
# runner) with ThreadSanitizer (build-tsan/): built beside the tests at the
# lowest priority too, run after the sanitizer build's, two tests to a
# processor (they mostly wait); any report fails the run. On two processors
# the build alone takes about 6 minutes, the run about 3.
nice -n 19 scripts/tsan.sh --build-only > build/tsan-build.log 2>&1 &
tsan=$!
# Each run's results go into its folder's ctest-results.xml, from which the
# end names the tests that were skipped and why (a test skips when it needs
# what this machine cannot give).
asan_build="${KV_ASAN_BUILD:-build-asan}"
tsan_build="${KV_TSAN_BUILD:-build-tsan}"
rm -f build/ctest-results.xml "$asan_build/ctest-results.xml" "$tsan_build/ctest-results.xml"
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 600 --output-junit "$PWD/ctest-results.xml") || status=$?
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
if wait "$tsan"; then
    scripts/tsan.sh --tests-only --jobs "$(( 2 * $(nproc) ))" --timeout 600 || status=$?
else
    tail -n 50 build/tsan-build.log
    status=1
fi
echo
scripts/skipped-tests.py "Tests in build/" build/ctest-results.xml \
  "Sanitizer build's tests ($asan_build/)" "$asan_build/ctest-results.xml" \
  "ThreadSanitizer build's tests ($tsan_build/)" "$tsan_build/ctest-results.xml" || true
exit "$status"
