#!/usr/bin/env bash
# Runs the tests of a build with every processor busy: beside ctest, as many
# busy loops as the machine has processors (or --busy N) run at the tests'
# own priority, and end with the run, whatever way it ends. A test that
# passes only on a quiet machine fails here. Arguments after the options go
# to ctest (for example -j3 -R '^Supervision\.' --output-on-failure).
#
#   scripts/under-load.sh [--busy N] [--build FOLDER] [ctest arguments]
#
# --build is the build folder (default build/). Each loop also ends by
# itself after two hours, should this script be killed outright.
set -euo pipefail
cd "$(dirname "$0")/.."

busy="$(nproc)"
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --busy) busy="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) break ;;
  esac
done

loops=()
stop_loops() {
  if [ "${#loops[@]}" -gt 0 ]; then kill "${loops[@]}" 2>/dev/null || true; fi
  loops=()
}
trap stop_loops EXIT
trap 'stop_loops; exit 130' INT TERM

for ((i = 0; i < busy; i++)); do
  timeout 7200 sh -c 'while :; do :; done' &
  loops+=("$!")
done
echo "under-load: $busy busy loops beside the tests (load before: $(cut -d' ' -f1-3 /proc/loadavg))"
cd "$build"
status=0
ctest "$@" || status=$?
echo "under-load: load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
