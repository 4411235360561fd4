#!/usr/bin/env bash
# scripts/run.sh and scripts/stop.sh as a new user meets them, on a state
# root and a copy of the programs of the test's own (its own Kestrevane.cfg
# on a free port, so a real run of this machine on port 1020 is never met):
#   - with the server's port held by another program the run fails at once,
#     naming the port, Kestrevane.cfg and the line to change there (done as
#     it says, the file names a free port), and starts nothing;
#   - a run whose server never listens stops the scmd it started;
#   - a second run keeps the running server (same pid) and says so, and no
#     run that succeeded prints an error code;
#   - the server's address and "/services" lead to the pages' folder;
#   - the port moved as the run's advice says (the <Port> in Kestrevane.cfg,
#     the server stopped and run.sh again) while the example's runner keeps
#     running: the runner follows the server to its new port by itself (its
#     Sprocklet.cfg names the default address), and its log says once that
#     its reports fail, that they go to the new port, and that they go
#     through again;
#   - scripts/stop.sh leaves nothing running.
#   run_script.sh SOURCE_TREE BIN_FOLDER
set -euo pipefail
src="$1"
bin="$2"
. "$src/tests/scripts/lib.sh"

# The programs run.sh starts, copied: they keep their files beside them.
kv_run_fixture "$src" "$bin" run
port="$(kv_free_port)"
kv_make_certificate "$progs/ssl.pem"
kv_server_config "$progs/Kestrevane.cfg" "$port" "$progs/ssl.pem"
# No Sprocklet.cfg: the runner writes the default one, and reports to the
# port of the server beside it.
scmd() { "$progs/scmd" "$@"; }
nothing_runs() { [ -z "$(kv_processes_of "$progs")" ]; }

# 1. The port held by another program.
/usr/bin/python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); time.sleep(120)' "$port" &
holder=$!
kv_wait 50 bash -c "(exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null" || kv_fail "the port holder did not listen"
begin=$(date +%s%N)
if out="$("$src/scripts/run.sh" 2>&1)"; then kv_fail "run.sh succeeded with port $port taken: $out"; fi
elapsed_ms=$(( ($(date +%s%N) - begin) / 1000000 ))
[ "$elapsed_ms" -lt 10000 ] || kv_fail "run.sh took $elapsed_ms ms to fail"
grep -q "port $port" <<<"$out" || kv_fail "the port is not named: $out"
grep -q "Kestrevane.cfg" <<<"$out" || kv_fail "the setting is not named: $out"
grep -q "runners beside it follow its port" <<<"$out" || kv_fail "the runners are not named: $out"
grep -q "python3" <<<"$out" || kv_fail "the holder is not named: $out"
nothing_runs || kv_fail "left running: $(kv_processes_of "$progs")"
# The file has the port: the advice names the line to change and how, to a
# port that is free; done as it says, the file names that port.
grep -qx "<Port>$port</Port>" <<<"$out" || kv_fail "the line to change is not named: $out"
change="$(sed -n 's/^for instance: //p' <<<"$out")"
moved="$(grep -o "|<Port>[0-9]*</Port>|'" <<<"$change" | tr -dc '0-9')"
grep -qx "<Port>$moved</Port>" <<<"$out" && grep -q "move the server to port $moved (free now)" <<<"$out" ||
  kv_fail "no free port to change to: $out"
bash -c "$change" || kv_fail "the advice's command failed: $change"
grep -q "<Port>$moved</Port>" "$progs/Kestrevane.cfg" || kv_fail "the advice did not move the port: $(cat "$progs/Kestrevane.cfg")"
kill "$holder"; wait "$holder" 2>/dev/null || true; holder=""

# 2. A server that never listens (its certificate missing): the run fails
# and stops the scmd it started.
kv_server_config "$progs/Kestrevane.cfg" "$port" "$progs/missing.pem"
if out="$("$src/scripts/run.sh" 2>&1)"; then kv_fail "run.sh succeeded without a certificate: $out"; fi
grep -q "did not start listening" <<<"$out" || kv_fail "no reason given: $out"
kv_wait 50 nothing_runs || kv_fail "left running after a failed run: $(kv_processes_of "$progs")"
kv_server_config "$progs/Kestrevane.cfg" "$port" "$progs/ssl.pem"

# 3. A run, then a second one.
first="$("$src/scripts/run.sh" 2>&1)" || kv_fail "the first run failed: $first"
pid="$(scmd query SPKVS | awk '{print $4}')"
[ "$(scmd query SPKVS | awk '{print $2}')" = running ] || kv_fail "the server does not run: $first"
[ "$(scmd query kestrevane-example | awk '{print $2}')" = running ] || kv_fail "the example does not run: $first"
grep -q "https://127.0.0.1:$port/services/" <<<"$first" || kv_fail "no address of the pages: $first"
second="$("$src/scripts/run.sh" 2>&1)" || kv_fail "the second run failed: $second"
[ "$(scmd query SPKVS | awk '{print $4}')" = "$pid" ] || kv_fail "the server was started again: $second"
grep -q "already runs (pid $pid)" <<<"$second" || kv_fail "the second run does not say what it found: $second"
grep -q "kestrevane-example already runs" <<<"$second" || kv_fail "the example is not named: $second"
if grep -qiE "error [0-9]+" <<<"$first$second"; then kv_fail "a run that succeeded printed an error: $first $second"; fi

# 4. The server's address and the pages' folder without its slash.
redirect() {
  curl -s -o /dev/null --max-time 10 --cacert "$progs/kestrevane.crt" -w '%{http_code} %{redirect_url}' "$1"
}
for row in "/ 302" "/services 301" "/SERVICES 301"; do
  read -r path code <<<"$row"
  got="$(redirect "https://127.0.0.1:$port$path")"
  [ "$got" = "$code https://127.0.0.1:$port/services/" ] || kv_fail "$path answered '$got'"
done
# The pages' folder itself asks for a logon; an unknown folder stays unknown.
[ "$(redirect "https://127.0.0.1:$port/services/")" = "401 " ] || kv_fail "/services/ does not ask for a logon"
[ "$(redirect "https://127.0.0.1:$port/nowhere")" = "404 " ] || kv_fail "/nowhere is not 404"

# 5. The port moved as the advice says, with the example's runner reporting.
log="$progs/Logs/Sprocklet/kestrevane-example.log"
# The runners' reports the servers logged (one access-log line each).
reports() { cat "$progs"/Logs/Kestrevane/Web/*.log 2>/dev/null | grep -c "/xmlrpc/kestrevane/" || true; }
reports_over() { [ "$(reports)" -gt "$1" ]; }
kv_wait 100 reports_over 0 || kv_fail "no report reached the server on port $port: $(cat "$log")"
moved="$(kv_free_port)"
scmd stop SPKVS >/dev/null || kv_fail "the server did not stop"
sed -i "s|<Port>$port</Port>|<Port>$moved</Port>|" "$progs/Kestrevane.cfg"
grep -q "<Port>$moved</Port>" "$progs/Kestrevane.cfg" || kv_fail "the port is not in Kestrevane.cfg: $(cat "$progs/Kestrevane.cfg")"
third="$("$src/scripts/run.sh" 2>&1)" || kv_fail "the run on port $moved failed: $third"
grep -q "https://127.0.0.1:$moved/services/" <<<"$third" || kv_fail "no address of the pages on $moved: $third"
grep -q "kestrevane-example already runs" <<<"$third" || kv_fail "the example was started again: $third"
before="$(reports)"
kv_wait 150 reports_over "$before" || kv_fail "no report on the new port $moved: $(cat "$log")"
kv_wait 50 grep -q "go through again" "$log" || kv_fail "the runner's log does not say its reports go through again: $(cat "$log")"
grep -q "status reports go to https://127.0.0.1:$moved/xmlrpc/kestrevane/ now" "$log" ||
  kv_fail "the runner's log does not name the new port: $(cat "$log")"
failures="$(grep -c "Status reports to .* fail: " "$log" || true)"
[ "$failures" -ge 1 ] && [ "$failures" -le 3 ] || kv_fail "$failures lines of failed reports: $(cat "$log")"

# 6. Everything stops.
"$src/scripts/stop.sh" >/dev/null
kv_wait 50 nothing_runs || kv_fail "left running after stop.sh: $(kv_processes_of "$progs")"
echo ok
