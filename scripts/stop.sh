#!/usr/bin/env bash
# Stops what scripts/run.sh started: the example service and the central
# server, then the service manager of the state root (by the pid run.sh
# recorded). The services stay installed; the next run starts them again.
#
#   KESTREVANE_ROOT  the state root (default: ./run/root in this tree)
#   KESTREVANE_BIN   the folder of the programs (default: build/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
ROOT="${KESTREVANE_ROOT:-$PWD/run/root}"
BIN="${KESTREVANE_BIN:-$PWD/build/bin}"
SERVICE="kestrevane-example"
as_root() { $SUDO env KESTREVANE_ROOT="$ROOT" "$@"; }

for name in "$SERVICE" SPKVS; do
  if as_root "$BIN/scmd" query "$name" >/dev/null 2>&1; then
    as_root "$BIN/scmd" stop "$name" || true
  fi
done
if [ -f "$ROOT/scmd.pid" ]; then
  pid="$(cat "$ROOT/scmd.pid")"
  if $SUDO kill -TERM "$pid" 2>/dev/null; then
    for _ in $(seq 1 300); do
      $SUDO kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    echo "scmd ($pid) stopped"
  fi
  $SUDO rm -f "$ROOT/scmd.pid"
else
  echo "No scmd pid recorded under $ROOT"
fi
