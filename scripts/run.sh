#!/usr/bin/env bash
# The system's main job on local defaults: sets everything up, builds, starts
# the service manager (scmd) on a local state root, installs and starts the
# central server (itself a service under scmd, HTTPS on port 1020 with the
# certificate it makes on its first start), installs the example service
# definition with the runner and starts it; the runner reports to the
# central server. Prints the address of the web pages and how to reach the
# server.
#
#   KESTREVANE_ROOT  the state root (default: ./run/root in this tree)
#   DISPLAY, XAUTHORITY  when set, handed to the scmd it starts, which gives
#                    them to the services that interact with the desktop
#
# The service manager and the services act for the whole machine, so the run
# steps go through sudo when not run as root. scripts/stop.sh stops them.
set -euo pipefail
cd "$(dirname "$0")/.."
TOP="$PWD"
scripts/setup.sh
# Only what the main job runs: the service manager, the central server, the
# runner and the web plug-in with its pages (scripts/test.sh builds the rest).
scripts/build.sh scmd kestrevane sprocklet services_app

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
ROOT="${KESTREVANE_ROOT:-$TOP/run/root}"
SERVICE="kestrevane-example"
SERVER="SPKVS"
BIN="$TOP/build/bin"
as_root() { $SUDO env KESTREVANE_ROOT="$ROOT" "$@"; }
state_of() { as_root "$BIN/scmd" query "$1" 2>/dev/null | awk '{print $2}'; }

$SUDO mkdir -p "$ROOT"
if as_root "$BIN/scmd" list >/dev/null 2>&1; then
  echo "scmd already serves $ROOT"
else
  echo "Starting scmd on $ROOT (its log: $ROOT/scmd.log)"
  # Services that interact with the desktop get the caller's display.
  display=()
  if [ -n "${DISPLAY:-}" ]; then display+=("DISPLAY=$DISPLAY"); fi
  if [ -n "${XAUTHORITY:-}" ]; then display+=("XAUTHORITY=$XAUTHORITY"); fi
  as_root env "${display[@]}" sh -c 'nohup "$1" >>"$2/scmd.log" 2>&1 </dev/null & echo $! >"$2/scmd.pid"' \
    sh "$BIN/scmd" "$ROOT"
  for _ in $(seq 1 100); do
    if as_root "$BIN/scmd" list >/dev/null 2>&1; then break; fi
    sleep 0.1
  done
  as_root "$BIN/scmd" list >/dev/null
fi

# The central server: installed once (it starts automatically with scmd from
# then on); a running one is restarted so it runs this build.
if as_root "$BIN/scmd" query "$SERVER" >/dev/null 2>&1; then
  as_root "$BIN/scmd" stop "$SERVER" >/dev/null 2>&1 || true
  # The stop is only asked for: the server ends its turn first (up to about
  # a second), and a start while it is still stopping is refused.
  for _ in $(seq 1 300); do
    if [ "$(state_of "$SERVER")" = "stopped" ]; then break; fi
    sleep 0.1
  done
  as_root "$BIN/scmd" start "$SERVER"
else
  as_root "$BIN/kestrevane" --install
fi
for _ in $(seq 1 100); do
  if [ "$(state_of "$SERVER")" = "running" ] && [ -e "$BIN/kestrevane.crt" ]; then break; fi
  sleep 0.1
done
if [ "$(state_of "$SERVER")" != "running" ]; then
  echo "The central server did not start; its log:" >&2
  $SUDO tail -n 20 "$BIN/Logs/Kestrevane/Server.log" >&2 || true
  exit 1
fi

if as_root "$BIN/scmd" query "$SERVICE" >/dev/null 2>&1; then
  as_root "$BIN/sprocklet" -up examples/example.xml
else
  as_root "$BIN/sprocklet" -i examples/example.xml
fi
as_root "$BIN/scmd" start "$SERVICE" || true

cat <<TEXT

The central server '$SERVER' and the service '$SERVICE' run under scmd on the
state root $ROOT.
  The web pages:     https://127.0.0.1:1020/services/
                     (log on as an administrator: root or a member of 'sudo';
                     the browser warns once about the server's own certificate,
                     build/bin/kestrevane.crt)
  The server:        https://127.0.0.1:1020/xmlrpc/kestrevane/ (XML-RPC), its certificate
                     build/bin/kestrevane.crt, its log build/bin/Logs/Kestrevane/Server.log
  A call from Python (an administrator's account; without one every call but
  the runners' reports answers 401 Unauthorized): each service and each of
  its programs with its state in words
    /usr/bin/python3 -c 'if 1:
        import ssl, xmlrpc.client as x, xml.etree.ElementTree as E
        c = ssl.create_default_context(cafile="build/bin/kestrevane.crt")
        s = x.ServerProxy("https://USER:PASSWORD@127.0.0.1:1020/xmlrpc/kestrevane/", context=c)
        W = {1: "Stopped", 2: "Starting", 3: "Stopping", 4: "Running", 5: "Resuming", 6: "Pausing", 7: "Paused"}
        for d in map(E.fromstring, s.GetDaemonsWithStatus("127.0.0.1", ["TYPE=SPROCKLET"])):
            st = d.find("DaemonStatus"); state = int(st.get("State", "0")); runs = st.findall("Children/*")
            print(d.findtext("Daemon/Definition/Settings/Name"), W.get(state, state))
            for i, p in enumerate(d.findall("Daemon/Definition/Programs/Program")):
                r = runs[i] if i < len(runs) and state != 1 else None
                print("   ", p.get("Name"), "Stopped" if r is None else r.get("StateText") or "pid " + r.get("ProcessId"))'
  As root (or with sudo):
  The runner's reports arriving (one a second):
                     sh -c 'tail -f build/bin/Logs/Kestrevane/Web/*.log'
  Status:            env KESTREVANE_ROOT=$ROOT build/bin/scmd query $SERVICE
  All services:      env KESTREVANE_ROOT=$ROOT build/bin/scmd list
  The runner's log:  build/bin/Logs/Sprocklet/$SERVICE.log
  Events:            $ROOT/eventlog/Sprocklet.jsonl
  Stop everything:   scripts/stop.sh
TEXT
