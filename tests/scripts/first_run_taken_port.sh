#!/usr/bin/env bash
# A first run of scripts/run.sh with the server's default port (1020) held by
# another program, as a new user meets it, followed to its end by doing what
# the run's advice says. In a throw-away root (kv_throwaway_root: a network
# of its own, so port 1020 there is this test's to hold, and whatever starts
# ends with it), on a state root and a copy of the programs of the test's own
# that have never run (no Kestrevane.cfg, no certificate):
#   - the run fails at once, naming the port, the file Kestrevane.cfg that
#     does not exist yet and the lines to write there, with a free port;
#   - those lines, taken from the output as printed, written to that file,
#     and run.sh run again (the port still held): the server makes its
#     certificate on this first start although the file has a binding, and
#     the pages answer on the new port over TLS verified with the server's
#     certificate; the example's runner reports to it (its trust file made
#     as for the default binding);
#   - the Python call the run prints is the README's, for this port and
#     certificate;
#   - scripts/stop.sh leaves nothing running.
#   first_run_taken_port.sh SOURCE_TREE BIN_FOLDER
set -euo pipefail
src="$1"
bin="$2"
. "$src/tests/scripts/lib.sh"

if [ "${3:-}" != inside ]; then
  if ! why="$(kv_throwaway_root_possible)"; then kv_skip "$why"; fi
  outer="$(kv_tempdir firstrun)"
  trap 'rm -rf "$outer"' EXIT
  status=0
  kv_throwaway_root "$outer" /bin/bash "$(realpath "$0")" "$src" "$bin" inside || status=$?
  exit "$status"
fi

# --- inside the throw-away root ---------------------------------------------------------
# The programs run.sh starts, never run: no Kestrevane.cfg, no certificate.
kv_run_fixture "$src" "$bin" firstrun-inside
cfg="$progs/Kestrevane.cfg"
nothing_runs() { [ -z "$(kv_processes_of "$progs")" ]; }

# Another program on the default port, for the whole test.
/usr/bin/python3 -c 'import socket, time
s = socket.socket(); s.bind(("0.0.0.0", 1020)); s.listen(); time.sleep(600)' &
holder=$!
kv_wait 50 bash -c "(exec 3<>/dev/tcp/127.0.0.1/1020) 2>/dev/null" || kv_fail "the port holder did not listen"

# 1. The first run fails, saying what to write where.
if out="$("$src/scripts/run.sh" 2>&1)"; then kv_fail "run.sh succeeded with port 1020 taken: $out"; fi
echo "$out"
grep -q "cannot listen on port 1020" <<<"$out" || kv_fail "the port is not named: $out"
grep -qx "write the file $cfg" <<<"$out" || kv_fail "the file is not named: $out"
grep -q "does not exist yet" <<<"$out" || kv_fail "the missing file is not said: $out"
[ ! -e "$cfg" ] || kv_fail "the failed run wrote $cfg"
nothing_runs || kv_fail "left running: $(kv_processes_of "$progs")"
lines="$(sed -n '/^<Config>$/,/^<\/Config>$/p' <<<"$out")"
[ -n "$lines" ] || kv_fail "no lines to write: $out"
moved="$(grep -o '<Port>[0-9]*</Port>' <<<"$lines" | tr -dc '0-9')"
[ -n "$moved" ] && [ "$moved" != 1020 ] || kv_fail "the lines give no other port: $lines"
grep -q "move the server to port $moved (free now)" <<<"$out" || kv_fail "the new port is not said to be free: $out"

# 2. The lines written as printed, and the run again.
printf '%s\n' "$lines" > "$cfg"
second="$("$src/scripts/run.sh" 2>&1)" || kv_fail "the run after the advice failed: $second$(cat "$progs/Logs/Kestrevane/Server.log" 2>/dev/null)"
grep -q "https://127.0.0.1:$moved/services/" <<<"$second" || kv_fail "no address of the pages on $moved: $second"
[ "$(stat -c %a "$progs/ssl.pem")" = 600 ] || kv_fail "the key is not the owner's alone: $(stat -c %a "$progs/ssl.pem")"
grep -q "BEGIN CERTIFICATE" "$progs/kestrevane.crt" || kv_fail "no certificate for the runners"
if grep -q "PRIVATE KEY" "$progs/kestrevane.crt"; then kv_fail "the runners' certificate holds the key"; fi
grep -q "<Port>$moved</Port>" "$cfg" || kv_fail "the binding is gone from $cfg: $(cat "$cfg")"

# 3. The pages answer on the new port, verified with the server's certificate.
answer() {
  curl -s -o /dev/null --max-time 10 --cacert "$progs/kestrevane.crt" -w '%{http_code} %{redirect_url}' "$1"
}
[ "$(answer "https://127.0.0.1:$moved/services/")" = "401 " ] || kv_fail "/services/ answered '$(answer "https://127.0.0.1:$moved/services/")'"
[ "$(answer "https://127.0.0.1:$moved/")" = "302 https://127.0.0.1:$moved/services/" ] ||
  kv_fail "/ answered '$(answer "https://127.0.0.1:$moved/")'"
reports() { cat "$progs"/Logs/Kestrevane/Web/*.log 2>/dev/null | grep -c "/xmlrpc/kestrevane/" || true; }
reports_over() { [ "$(reports)" -gt "$1" ]; }
kv_wait 150 reports_over 0 ||
  kv_fail "no report of the example reached the server: $(cat "$progs/Logs/Sprocklet/kestrevane-example.log")"

# 4. The Python call printed is the README's, for this server.
recipe() { awk '/^    \/usr\/bin\/python3 -c .if 1:$/ {on = 1} on {print} on && /'"'"'$/ {exit}'; }
readme="$(recipe < "$src/README.md" | sed "s|build/bin/kestrevane.crt|$progs/kestrevane.crt|; s|127.0.0.1:1020/|127.0.0.1:$moved/|")"
printed="$(recipe <<<"$second")"
[ -n "$readme" ] || kv_fail "no Python call in README.md"
[ "$printed" = "$readme" ] || kv_fail "run.sh prints another Python call than the README's: $(diff <(echo "$readme") <(echo "$printed"))"

# 5. Everything stops.
"$src/scripts/stop.sh" >/dev/null
kv_wait 50 nothing_runs || kv_fail "left running after stop.sh: $(kv_processes_of "$progs")"
echo ok
