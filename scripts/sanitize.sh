#!/usr/bin/env bash
# Builds the tree with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer, with GCC, in its own folder (build-asan/, or
# $KV_ASAN_BUILD), and runs the tests there. Arguments after the options go
# to ctest (for example -R XmlInput, or -L server). Any report fails the
# test that caused it.
#
#   scripts/sanitize.sh [--targets "TARGET..."] [--jobs N] [--build-only | --tests-only]
#                       [ctest arguments]
#
# --targets builds only those targets (and what they need) instead of the
# whole tree; --jobs (default $KV_JOBS, else every processor) is the build's
# and the tests' parallelism; --build-only stops after the build,
# --tests-only runs the tests of an earlier build. CI (scripts/test.sh)
# builds the central server's suites and the fuzz targets' replays this way
# beside its other tests, and runs them after.
#
# The vptr check is off: GCC 12 reports false positives with it.
# The tests of process and thread priorities expect to start at nice 0: run
# the tests at normal priority (under nice they fail in any build).
set -euo pipefail
cd "$(dirname "$0")/.."

targets=()
jobs="${KV_JOBS:-$(nproc)}"
build_step=1
test_step=1
while [ $# -gt 0 ]; do
  case "$1" in
    --targets) read -r -a targets <<< "$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --build-only) test_step=0; shift ;;
    --tests-only) build_step=0; shift ;;
    *) break ;;
  esac
done

build="${KV_ASAN_BUILD:-build-asan}"
sanitizers="-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined"
flags="$sanitizers -fno-omit-frame-pointer"
# libcrypt is loaded up front: the sanitizer's crypt_r interceptor finds no
# real crypt_r when PAM's pam_unix brings the library in later, and calls
# a null pointer.
link="$sanitizers -Wl,--no-as-needed -lcrypt -Wl,--as-needed"
if [ "$build_step" = 1 ]; then
  scripts/setup.sh --tests
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" >/dev/null
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$build" -j"$jobs" --target "${targets[@]}"
  else
    cmake --build "$build" -j"$jobs"
  fi
fi
[ "$test_step" = 1 ] || exit 0

# Every program the tests start is built here too and inherits these.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0:strict_string_checks=1:suppressions=$PWD/scripts/sanitize-asan.supp${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# The results go into the folder's ctest-results.xml, from which the tests
# that were skipped are named, with why, at the end.
status=0
results="$(cd "$build" && pwd)/ctest-results.xml"
rm -f "$results"
(cd "$build" && ctest --output-on-failure -j"$jobs" --timeout 900 --output-junit "$results" "$@") || status=$?
scripts/skipped-tests.py "Sanitizer build's tests ($build/)" "$results" || true
exit "$status"
