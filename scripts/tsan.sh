#!/usr/bin/env bash
# Builds the server network, server and runner tests (and the programs they
# start) with clang-16 and ThreadSanitizer in their own folder (build-tsan/,
# or $KV_TSAN_BUILD) and runs them there. The reports of every process of
# the run end up in the folder's tsan-logs/; any report fails the run. A
# test that fails with no report (a wait inside it that the sanitizer's
# slowdown outran) is listed at the end, but does not fail the run; each
# test may run an hour. Arguments after the options go to ctest (for
# example -R WebServer).
#
#   scripts/tsan.sh [--jobs N] [--build-only | --tests-only] [ctest arguments]
#
# --jobs (default $KV_JOBS, else every processor) is the build's and the
# tests' parallelism; --build-only stops after the build, --tests-only runs
# the tests of an earlier build. CI (scripts/test.sh) builds this way beside
# its other tests, at the lowest priority, and runs the tests after them.
#
# The tests of process and thread priorities expect to start at nice 0: run
# the tests at normal priority (under nice they fail in any build).
set -euo pipefail
cd "$(dirname "$0")/.."

build="${KV_TSAN_BUILD:-build-tsan}"
jobs="${KV_JOBS:-$(nproc)}"
build_step=1
test_step=1
while [ $# -gt 0 ]; do
  case "$1" in
    --jobs) jobs="$2"; shift 2 ;;
    --build-only) test_step=0; shift ;;
    --tests-only) build_step=0; shift ;;
    *) break ;;
  esac
done
# The build needs clang-16 with its ThreadSanitizer run-time, the run
# llvm-16's symbolizer (scripts/packages/tests/; the whole run, neither
# --build-only nor --tests-only, sets them up first).
symbolizer=/usr/bin/llvm-symbolizer-16
missing() {
  echo "tsan.sh: $1 is not installed: scripts/setup.sh --tests installs it (scripts/packages/tests/fuzz.txt)" >&2
  exit 1
}
flags="-fsanitize=thread -fno-omit-frame-pointer"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
suites=(servernet_tests server_tests runner_tests)
if [ "$build_step" = 1 ]; then
  # The build alone (--build-only, as CI runs it after its own setup) sets
  # nothing up again: the setup installs files the tests beside it read.
  [ "$test_step" = 0 ] || scripts/setup.sh --tests
  if ! command -v clang-16 >/dev/null || ! compgen -G "$(clang-16 -print-runtime-dir)/libclang_rt.tsan-*.so" >/dev/null; then
    missing "clang-16 with its ThreadSanitizer run-time"
  fi
  # The run-time is the shared one: the app modules the web server loads are
  # linked with no undefined symbol, so they need it as a library of theirs.
  runtime="$(clang-16 -print-runtime-dir)"
  link="-fsanitize=thread -shared-libsan -Wl,-rpath,$runtime"
  # The run-time looks up the C library's crypt_r, which it wraps, when a
  # program starts; the log-on module loads libcrypt later, so without this
  # every password check called a null crypt_r. Each program links it.
  exelink="$link -Wl,--push-state,--no-as-needed -lcrypt -Wl,--pop-state"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 "${launcher[@]}" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DKV_TEST_TIMEOUT=3600 -DCMAKE_EXE_LINKER_FLAGS="$exelink" -DCMAKE_SHARED_LINKER_FLAGS="$link" -DCMAKE_MODULE_LINKER_FLAGS="$link" >/dev/null
  cmake --build "$build" -j"$jobs" --target "${suites[@]}"
fi
[ "$test_step" = 1 ] || exit 0

[ -x "$symbolizer" ] || missing "$symbolizer (llvm-16)"
logs="$PWD/$build/tsan-logs"
rm -rf "$logs"
mkdir -p "$logs"
# Every process of the run writes its reports into one folder, the runners
# the tests start under ordinary accounts too: a folder of /tmp that every
# account can enter and write in, as the tree may lie where other accounts
# cannot enter (root's home, mode 0700), and a report that cannot be
# written ends its process without one. The reports go into $logs at the
# end.
spool="$(mktemp -d /tmp/kv-tsan-XXXXXX)"
trap 'rm -rf "$spool"' EXIT
chmod 1777 "$spool"
# The programs the tests start inherit these and report into the same folder.
# The suppressions name functions, which a report has only through the
# symbolizer: without one every report of a library's lock went through.
# clang-16's run-time would take /usr/bin/llvm-symbolizer-16, else any
# "llvm-symbolizer" on the PATH (another version's, or none); this one is
# named, so the PATH decides nothing.
export TSAN_OPTIONS="log_path=$spool/report:second_deadlock_stack=1:history_size=4:external_symbolizer_path=$symbolizer:suppressions=$PWD/scripts/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

# Only the tests of the three suites: ctest knows them by their names.
names=()
for s in "${suites[@]}"; do
  while read -r suite; do
    names+=("${suite%.}")
  done < <("$build/bin/$s" --gtest_list_tests 2>/dev/null | grep -E '^[A-Za-z_][A-Za-z0-9_/]*\.$')
done
pattern="^($(IFS='|'; echo "${names[*]}"))\\."

status=0
rm -f "$build/Testing/Temporary/LastTestsFailed.log"
# The results go into the folder's ctest-results.xml, from which the tests
# that were skipped are named, with why, at the end.
results="$(cd "$build" && pwd)/ctest-results.xml"
rm -f "$results"
started=$(date +%s)
(cd "$build" && ctest --output-on-failure -j"$jobs" -R "$pattern" --output-junit "$results" "$@") || true
echo "The tests took $(( $(date +%s) - started )) s."
for r in "$spool"/report*; do
  if [ -e "$r" ]; then mv "$r" "$logs/"; fi
done

reports=("$logs"/report*)
if [ -e "${reports[0]}" ]; then
  echo "ThreadSanitizer reports (${#reports[@]} processes):"
  for r in "${reports[@]}"; do
    echo "== $r"
    cat "$r"
  done
  echo "$(cat "${reports[@]}" | grep -c '^SUMMARY: ThreadSanitizer') ThreadSanitizer reports."
  status=1
else
  echo "No ThreadSanitizer report."
fi
failed="$build/Testing/Temporary/LastTestsFailed.log"
if [ -s "$failed" ]; then
  echo "Tests that failed (a race in them shows as a report above):"
  sed 's/^[0-9]*:/  /' "$failed"
fi
scripts/skipped-tests.py "ThreadSanitizer build's tests ($build/)" "$results" || true
exit "$status"
