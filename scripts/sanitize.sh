#!/usr/bin/env bash
# Builds the whole tree with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer, with GCC, in its own folder (build-asan/, or
# $KV_ASAN_BUILD), and runs every test there. Arguments go to ctest (for
# example -R XmlInput). Any report fails the test that caused it.
#
#   scripts/sanitize.sh [ctest arguments]
#
# The vptr check is off: GCC 12 reports false positives with it.
# The tests of process and thread priorities expect to start at nice 0: run
# the tests at normal priority (under nice they fail in any build).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

build="${KV_ASAN_BUILD:-build-asan}"
jobs="${KV_JOBS:-$(nproc)}"
sanitizers="-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined"
flags="$sanitizers -fno-omit-frame-pointer"
# libcrypt is loaded up front: the sanitizer's crypt_r interceptor finds no
# real crypt_r when PAM's pam_unix brings the library in later, and calls
# a null pointer.
link="$sanitizers -Wl,--no-as-needed -lcrypt -Wl,--as-needed"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" >/dev/null
cmake --build "$build" -j"$jobs"

# Every program the tests start is built here too and inherits these.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0:strict_string_checks=1:suppressions=$PWD/scripts/sanitize-asan.supp${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
cd "$build"
ctest --output-on-failure -j"$jobs" --timeout 900 "$@"
