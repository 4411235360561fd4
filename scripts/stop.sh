#!/usr/bin/env bash
# Stops what scripts/run.sh started: the example service, then the service
# manager of the state root (by the pid run.sh recorded).
#
#   KESTREVANE_ROOT  the state root (default: ./run/root in this tree)
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
ROOT="${KESTREVANE_ROOT:-$PWD/run/root}"
SERVICE="kestrevane-example"
as_root() { $SUDO env KESTREVANE_ROOT="$ROOT" "$@"; }

if as_root build/bin/scmd query "$SERVICE" >/dev/null 2>&1; then
  as_root build/bin/scmd stop "$SERVICE" || true
fi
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
