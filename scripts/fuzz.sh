#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang-16 and libFuzzer, the whole tree
# instrumented for coverage with AddressSanitizer and UndefinedBehaviorSanitizer,
# in build-fuzz/ (or $KV_FUZZ_BUILD), and runs each target for a given time.
#
#   scripts/fuzz.sh [SECONDS per target, default 60] [TARGET...]
#   scripts/fuzz.sh --runs=N [TARGET...]   N executions per target (in all)
#
# Targets: definition xmlrpc_values http_reply http_request xmlrpc_call url
# cookie scm_frames xml_expat (all by default). $KV_FUZZ_CORES parallel processes per target
# (default 2).
# Each target's corpus grows in build-fuzz/corpus/<target>, seeded from
# fuzz/corpus/<target>; a finding (crash, leak, sanitizer report, time-out)
# is kept in build-fuzz/findings/<target>/ and fails the script; every run
# adds its executions to build-fuzz/executions.txt, whose totals per target
# `scripts/fuzz.sh --totals` prints. The fuzzers run without a network.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KV_FUZZ_BUILD:-build-fuzz}"
all=(definition xmlrpc_values http_reply http_request xmlrpc_call url cookie scm_frames xml_expat)

totals() {
  [ -f "$build/executions.txt" ] || { echo "no runs yet"; return; }
  awk '{runs[$2]+=$4; secs[$2]+=$3; found[$2]+=$5} END {for (t in runs) printf "%-14s %12d executions in %6d s, %d findings\n", t, runs[t], secs[t], found[t]}' \
    "$build/executions.txt" | sort
}
if [ "${1:-}" = "--totals" ]; then totals; exit 0; fi

# The executions in the logs of one run: each process's final figure, or the
# last progress line of one that was stopped before it printed it.
executed() {
  local n=0 log last
  for log in "$1"/fuzz-*.log; do
    [ -f "$log" ] || continue
    last=$(awk '/stat::number_of_executed_units/ {print $NF; found=1} /^#[0-9]+/ && !found {sub(/^#/, "", $1); n=$1} END {if (!found) print n+0}' "$log")
    n=$((n + last))
  done
  echo "$n"
}

# clang-16 with libFuzzer's and the sanitizers' run-times, and the symbolizer
# that puts function names and lines into a finding's report, named here so
# that none other on the PATH is taken (scripts/packages/tests/fuzz.txt).
symbolizer=/usr/bin/llvm-symbolizer-16
if ! command -v clang-16 >/dev/null || ! compgen -G "$(clang-16 -print-runtime-dir)/libclang_rt.fuzzer-*.a" >/dev/null ||
   [ ! -x "$symbolizer" ]; then
  echo "fuzz.sh: clang-16, its libFuzzer or llvm-symbolizer-16 is not installed: scripts/setup.sh --tests installs them (scripts/packages/tests/fuzz.txt)" >&2
  exit 1
fi

seconds=60
runs=0
case "${1:-}" in
  --runs=*) runs="${1#--runs=}"; seconds=0; shift ;;
  [0-9]*) seconds="$1"; shift ;;
esac
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
cores="${KV_FUZZ_CORES:-2}"

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
flags="$sanitizers -fsanitize=fuzzer-no-link -fno-omit-frame-pointer -gline-tables-only"
# Several runs may share the build folder (one per target, say): one of them
# builds at a time.
mkdir -p "$build"
(
  flock 9
  CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON -DKV_BUILD_TESTS=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" >/dev/null
  cmake --build "$build" -j"${KV_JOBS:-$cores}" --target "${targets[@]/#/fuzz_}"
) 9>"$build/.build.lock"

# No network: a fuzzed host name must never become a query that leaves the
# machine (the targets also answer every name lookup themselves).
isolate=()
if unshare -n true 2>/dev/null; then isolate=(unshare -n); fi

# Allocation and free stacks two frames deep: the targets allocate a lot,
# and taking and storing full stacks for every block was a sixth of each run.
# What is detected is the same; a finding's report shows full stacks when
# its input is run again by hand (build-fuzz/fuzz/fuzz_<target> FILE).
export ASAN_OPTIONS="detect_leaks=1:malloc_context_size=2:external_symbolizer_path=$symbolizer${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
root="$PWD"
out="$(realpath -m "$build")"
status=0
for t in "${targets[@]}"; do
  work="$out/runs/$t"
  rm -rf "$work"
  mkdir -p "$work" "$build/corpus/$t" "$build/findings/$t"
  before=$(ls "$build/findings/$t" | wc -l)
  limit=(-max_total_time="$seconds")
  [ "$runs" -gt 0 ] && limit=(-runs=$(( (runs + cores - 1) / cores )))
  started=$(date +%s)
  (cd "$work" && "${isolate[@]}" "$out/fuzz/fuzz_$t" "${limit[@]}" -jobs="$cores" -workers="$cores" \
     -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$out/findings/$t/" \
     "$out/corpus/$t" "$root/fuzz/corpus/$t" >/dev/null 2>&1) || true
  took=$(( $(date +%s) - started ))
  done_runs=$(executed "$work")
  found=$(( $(ls "$build/findings/$t" | wc -l) - before ))
  echo "$(date -u +%FT%TZ) $t $took $done_runs $found" >> "$build/executions.txt"
  printf '%-14s %12d executions in %d s, %d findings\n' "$t" "$done_runs" "$took" "$found"
  if [ "$found" -gt 0 ]; then
    status=1
    echo "  findings in $build/findings/$t; logs in $work"
  fi
done
echo "totals:"
totals
exit $status
