#!/usr/bin/env bash
# The system's main job on local defaults: sets everything up, builds, starts
# the service manager (scmd) on a local state root, installs the example
# service definition with the runner and starts it.
#
#   KESTREVANE_ROOT  the state root (default: ./run/root in this tree)
#
# The service manager and the runner act for the whole machine, so the run
# steps go through sudo when not run as root. scripts/stop.sh stops both.
set -euo pipefail
cd "$(dirname "$0")/.."
TOP="$PWD"
scripts/setup.sh
scripts/build.sh

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
ROOT="${KESTREVANE_ROOT:-$TOP/run/root}"
SERVICE="kestrevane-example"
as_root() { $SUDO env KESTREVANE_ROOT="$ROOT" "$@"; }

$SUDO mkdir -p "$ROOT"
if as_root build/bin/scmd list >/dev/null 2>&1; then
  echo "scmd already serves $ROOT"
else
  echo "Starting scmd on $ROOT (its log: $ROOT/scmd.log)"
  as_root sh -c 'nohup "$1" >>"$2/scmd.log" 2>&1 </dev/null & echo $! >"$2/scmd.pid"' \
    sh "$TOP/build/bin/scmd" "$ROOT"
  for _ in $(seq 1 100); do
    if as_root build/bin/scmd list >/dev/null 2>&1; then break; fi
    sleep 0.1
  done
  as_root build/bin/scmd list >/dev/null
fi

if as_root build/bin/scmd query "$SERVICE" >/dev/null 2>&1; then
  as_root build/bin/sprocklet -up examples/example.xml
else
  as_root build/bin/sprocklet -i examples/example.xml
fi
as_root build/bin/scmd start "$SERVICE" || true

cat <<TEXT

The service '$SERVICE' runs under scmd on the state root $ROOT.
  Its status:        sudo env KESTREVANE_ROOT=$ROOT build/bin/scmd query $SERVICE
  All services:      sudo env KESTREVANE_ROOT=$ROOT build/bin/scmd list
  The runner's log:  build/bin/Logs/Sprocklet/$SERVICE.log
  Its events:        $ROOT/eventlog/Sprocklet.jsonl
  Where it reports:  build/bin/Sprocklet.cfg (ServerAddress)
  Stop everything:   scripts/stop.sh
TEXT
