#!/usr/bin/env bash
# The system's main job on local defaults: installs the Debian packages the
# main job needs (scripts/setup.sh: the lists of scripts/packages/main/, not
# those of the tests), builds the four programs it runs, starts
# the service manager (scmd) on a local state root, installs and starts the
# central server (itself a service under scmd, HTTPS on port 1020 with the
# certificate it makes on its first start), installs the example service
# definition with the runner and starts it; the runner reports to the
# central server. Prints the address of the web pages and how to reach the
# server.
#
# What already runs is left as it is and named: a second run keeps the
# server (and every page logged on to it). The server's ports (Kestrevane.cfg
# beside the programs, 1020 by default) are checked before anything starts;
# a port another program holds ends the run, naming the file and the lines
# to write there for a free port, and a run that fails stops what it started.
#
#   KESTREVANE_ROOT  the state root (default: ./run/root in this tree)
#   KESTREVANE_BIN   the folder of the programs to run (default: build/bin,
#                    built first); set, nothing is set up or built, and the
#                    programs keep their files (Kestrevane.cfg, certificate,
#                    logs) in that folder
#   DISPLAY, XAUTHORITY  when set, handed to the scmd it starts, which gives
#                    them to the services that interact with the desktop
#
# The service manager and the services act for the whole machine, so the run
# steps go through sudo when not run as root. scripts/stop.sh stops them.
set -euo pipefail
cd "$(dirname "$0")/.."
TOP="$PWD"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
ROOT="${KESTREVANE_ROOT:-$TOP/run/root}"
BIN="$(realpath -m "${KESTREVANE_BIN:-$TOP/build/bin}")"
CFG="$BIN/Kestrevane.cfg"
SERVICE="kestrevane-example"
SERVER="SPKVS"
# Every wait of this script ends within this many seconds, counted by the
# clock (a loaded machine makes each try slower, not the wait longer).
WAIT=60
as_root() { $SUDO env KESTREVANE_ROOT="$ROOT" "$@"; }
# "state pid" of a service, empty when scmd does not know it.
status_of() { as_root "$BIN/scmd" query "$1" 2>/dev/null | awk '{print $2, $4}'; }
state_of() { status_of "$1" | awk '{print $1}'; }
pid_of() { status_of "$1" | awk '{print $2}'; }
wait_for() {  # wait_for COMMAND...: true once it succeeds, false after the wait
  local deadline=$(( ${EPOCHSECONDS} + WAIT ))
  while [ "${EPOCHSECONDS}" -lt "$deadline" ]; do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  "$@"
}
server_runs() { [ "$(state_of "$SERVER")" = "running" ]; }

# The server's bindings as "scheme address port" lines: those of
# Kestrevane.cfg, or the one it makes when it has none (TLS, every address,
# port 1020).
bindings() {
  /usr/bin/python3 - "$CFG" <<'PY'
import sys, xml.etree.ElementTree as ET
found = []
try:
    for b in ET.parse(sys.argv[1]).getroot().find("Bindings") or []:
        if (b.findtext("Enabled") or "true").strip().lower() in ("false", "0"):
            continue
        found.append(("https" if b.tag.lower() == "securesocket" else "http",
                      (b.findtext("Address") or "*").strip(), (b.findtext("Port") or "1020").strip()))
except (OSError, ET.ParseError):
    pass
for scheme, address, port in found or [("https", "*", "1020")]:
    print(scheme, address, port)
PY
}
# The ports of the server's bindings (1020 while Kestrevane.cfg is not
# written yet), read without anything the set-up installs: the check comes
# before it.
config_ports() {
  local ports=""
  if $SUDO test -f "$CFG"; then ports="$($SUDO grep -o '<Port>[0-9]*</Port>' "$CFG" | tr -dc '0-9\n' || true)"; fi
  echo "${ports:-1020}"
}
# Where the runners beside the programs send their reports, for the advice
# on moving the server's port: the default address follows the server's
# port by itself; another one is changed in Sprocklet.cfg as well.
runners_follow() {
  local address=""
  if $SUDO test -f "$BIN/Sprocklet.cfg"; then
    address="$($SUDO sed -n 's|.*<ServerAddress>\(.*\)</ServerAddress>.*|\1|p' "$BIN/Sprocklet.cfg" | head -n 1)"
  fi
  if [ -z "$address" ] || [ "$address" = "https://127.0.0.1:1020" ]; then
    echo "The runners beside it follow its port (their Sprocklet.cfg names the default address)."
  else
    echo "The runners beside it report to $address: change the port there too, in"
    echo "the <ServerAddress> of $BIN/Sprocklet.cfg, and restart their services."
  fi
}

# A port after the given one that nothing listens on now (the next one when
# the hundred after it are all taken).
free_port_after() {
  local p
  for p in $(seq $(($1 + 1)) $(($1 + 100))); do
    if [ "$p" -le 65535 ] && [ -z "$(port_holder "$p")" ]; then echo "$p"; return; fi
  done
  echo $(($1 + 1))
}
# How to give the server another port than the taken one: the file and the
# exact lines to write there.
port_advice() {
  local port="$1" moved binding
  moved="$(free_port_after "$port")"
  binding="<SecureSocket><Address>*</Address><Port>$moved</Port></SecureSocket>"
  echo "Stop the program that holds the port, or move the server to port $moved (free now):"
  if ! $SUDO test -e "$CFG"; then
    echo "write the file $CFG"
    echo "(the server writes it on its first start, so it does not exist yet) with these lines:"
    echo
    printf '<Config>\n  <Bindings>\n    %s\n  </Bindings>\n</Config>\n' "$binding"
    echo
    if [ ! -d "$BIN" ]; then echo "(make its folder first: mkdir -p $BIN)"; fi
    echo "The server makes its certificate on its first start, as without the file."
  elif $SUDO grep -q "<Port>$port</Port>" "$CFG"; then
    echo "in $CFG change the line"
    echo
    echo "<Port>$port</Port>"
    echo
    echo "to"
    echo
    echo "<Port>$moved</Port>"
    echo
    echo "for instance: ${SUDO:+sudo }sed -i 's|<Port>$port</Port>|<Port>$moved</Port>|' $CFG"
  elif $SUDO grep -qE '<(Secure)?Socket[ >]' "$CFG"; then
    echo "in $CFG a binding without a <Port> listens on"
    echo "port $port: give it the line"
    echo
    echo "<Port>$moved</Port>"
    echo
  else
    echo "$CFG has no binding: put these lines inside"
    echo "its <Config> (in place of an empty <Bindings/>):"
    echo
    printf '<Bindings>\n  %s\n</Bindings>\n' "$binding"
    echo
  fi
  echo "Then run scripts/run.sh again."
}

# Empty when nothing listens on the port, else what does.
port_holder() {
  if command -v ss >/dev/null 2>&1; then
    local found
    found="$($SUDO ss -Hltnp "sport = :$1" 2>/dev/null || true)"
    if [ -n "$found" ]; then
      case "$found" in *users:*) echo "held by ${found##*users:}" ;; *) echo "held by another program" ;; esac
    fi
  elif (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then
    echo "held by another program"
  fi
}

# What this run starts, stopped again when it fails.
STARTED_SCMD=""
STARTED_SERVER=""
undo() {
  local status=$?
  trap - EXIT
  if [ "$status" -ne 0 ]; then
    if [ -n "$STARTED_SERVER" ]; then as_root "$BIN/scmd" stop "$SERVER" >/dev/null 2>&1 || true; fi
    if [ -n "$STARTED_SCMD" ]; then
      echo "Stopping the scmd this run started ($STARTED_SCMD)" >&2
      $SUDO kill -TERM "$STARTED_SCMD" 2>/dev/null || true
      scmd_gone() { ! $SUDO kill -0 "$STARTED_SCMD" 2>/dev/null; }
      wait_for scmd_gone || true
      $SUDO rm -f "$ROOT/scmd.pid"
    fi
  fi
  exit "$status"
}
trap undo EXIT

SCMD_RUNS=""
if [ -x "$BIN/scmd" ] && as_root "$BIN/scmd" list >/dev/null 2>&1; then SCMD_RUNS=1; fi

if [ -n "$SCMD_RUNS" ] && server_runs; then
  echo "The central server $SERVER already runs (pid $(pid_of "$SERVER")) under the scmd of $ROOT; left as it is"
  echo "(scripts/stop.sh and then scripts/run.sh start it again, on a new build)."
else
  # Checked before anything starts: a port another program holds would keep
  # the server from listening.
  for port in $(config_ports); do
    holder="$(port_holder "$port")"
    if [ -n "$holder" ]; then
      {
        echo "The central server cannot listen on port $port: $holder."
        port_advice "$port"
        runners_follow
        echo "Nothing was started."
      } >&2
      exit 1
    fi
  done
fi

if [ -z "${KESTREVANE_BIN:-}" ]; then
  scripts/setup.sh
  # Only what the main job runs: the service manager, the central server, the
  # runner and the web plug-in with its pages, the tree configured without
  # the other parts (scripts/test.sh sets up and builds the rest).
  scripts/build.sh --main
fi
$SUDO mkdir -p "$ROOT"

if [ -n "$SCMD_RUNS" ]; then
  echo "scmd already serves $ROOT"
else
  echo "Starting scmd on $ROOT (its log: $ROOT/scmd.log)"
  # Services that interact with the desktop get the caller's display.
  display=()
  if [ -n "${DISPLAY:-}" ]; then display+=("DISPLAY=$DISPLAY"); fi
  if [ -n "${XAUTHORITY:-}" ]; then display+=("XAUTHORITY=$XAUTHORITY"); fi
  as_root env "${display[@]}" sh -c 'nohup "$1" >>"$2/scmd.log" 2>&1 </dev/null & echo $! >"$2/scmd.pid"' \
    sh "$BIN/scmd" "$ROOT"
  STARTED_SCMD="$($SUDO cat "$ROOT/scmd.pid")"
  if ! wait_for as_root "$BIN/scmd" list >/dev/null 2>&1; then
    echo "scmd did not start; its log:" >&2
    $SUDO tail -n 20 "$ROOT/scmd.log" >&2 || true
    exit 1
  fi
fi

# The central server: installed once (it starts automatically with scmd from
# then on).
if ! server_runs; then
  if as_root "$BIN/scmd" query "$SERVER" >/dev/null 2>&1; then
    # A stop asked for just before ends the server's turn first; one that
    # scmd is starting already needs no start.
    not_stopping() { [ "$(state_of "$SERVER")" != "stop-pending" ]; }
    wait_for not_stopping || true
    if [ "$(state_of "$SERVER")" = "stopped" ]; then as_root "$BIN/scmd" start "$SERVER" >/dev/null; fi
  else
    as_root "$BIN/kestrevane" --install
  fi
  STARTED_SERVER=1
  listening() {
    server_runs || return 1
    while read -r _ address port; do
      if [ "$address" = "*" ]; then address=127.0.0.1; fi
      (exec 3<>"/dev/tcp/$address/$port") 2>/dev/null || return 1
    done < <(bindings)
  }
  if ! wait_for listening; then
    echo "The central server did not start listening; its log:" >&2
    $SUDO tail -n 20 "$BIN/Logs/Kestrevane/Server.log" >&2 || true
    exit 1
  fi
fi

if as_root "$BIN/scmd" query "$SERVICE" >/dev/null 2>&1; then
  as_root "$BIN/sprocklet" -up examples/example.xml
else
  as_root "$BIN/sprocklet" -i examples/example.xml
fi
if [ "$(state_of "$SERVICE")" = "running" ]; then
  echo "The service $SERVICE already runs (pid $(pid_of "$SERVICE")); left as it is"
else
  as_root "$BIN/scmd" start "$SERVICE" >/dev/null
fi

read -r scheme address port < <(bindings)
URL="$scheme://127.0.0.1:$port"
# The stop needs the settings this run had.
STOP="scripts/stop.sh"
if [ -n "${KESTREVANE_BIN:-}" ]; then STOP="KESTREVANE_BIN=$BIN $STOP"; fi
if [ -n "${KESTREVANE_ROOT:-}" ]; then STOP="KESTREVANE_ROOT=$ROOT $STOP"; fi
cat <<TEXT

The central server '$SERVER' and the service '$SERVICE' run under scmd on the
state root $ROOT.
  The web pages:     $URL/services/
                     (log on as an administrator: root or a member of 'sudo';
                     the browser warns once about the server's own certificate,
                     $BIN/kestrevane.crt)
  The server:        $URL/xmlrpc/kestrevane/ (XML-RPC), its certificate
                     $BIN/kestrevane.crt, its log $BIN/Logs/Kestrevane/Server.log
  A call from Python (an administrator's account; without one every call but
  the runners' reports answers 401 Unauthorized): each service and each of
  its programs with its state in words
    /usr/bin/python3 -c 'if 1:
        import ssl, time, xmlrpc.client as x, xml.etree.ElementTree as E
        c = ssl.create_default_context(cafile="$BIN/kestrevane.crt")
        s = x.ServerProxy("https://USER:PASSWORD@127.0.0.1:$port/xmlrpc/kestrevane/", context=c)
        W = {1: "Stopped", 2: "Starting", 3: "Stopping", 4: "Running", 5: "Resuming", 6: "Pausing", 7: "Paused"}
        for d in map(E.fromstring, s.GetDaemonsWithStatus("127.0.0.1", ["TYPE=SPROCKLET"])):
            st = d.find("DaemonStatus"); state = int(st.get("State", "0")); runs = st.findall("Children/*")
            late = state == 4 and st.get("ReportLate") == "true"  # its runner silent for 10 s
            print(d.findtext("Daemon/Definition/Settings/Name"), W.get(state, state) if not late else
                  time.strftime("No report since %H:%M:%S", time.localtime(int(st.get("ReportedAt")) / 1e7 - 11644473600)))
            for i, p in enumerate(d.findall("Daemon/Definition/Programs/Program")):
                r = runs[i] if i < len(runs) and state != 1 else None
                t = "No report" if late else "Stopped" if r is None else r.get("StateText") or "pid " + r.get("ProcessId")
                print("   ", p.get("Name"), t)'
  As root (or with sudo):
  The runner's reports arriving (one a second):
                     sh -c 'tail -f $BIN/Logs/Kestrevane/Web/*.log'
  Status:            env KESTREVANE_ROOT=$ROOT $BIN/scmd query $SERVICE
  All services:      env KESTREVANE_ROOT=$ROOT $BIN/scmd list
  The runner's log:  $BIN/Logs/Sprocklet/$SERVICE.log
  Events:            $ROOT/eventlog/Sprocklet.jsonl
  Stop everything:   $STOP
TEXT
