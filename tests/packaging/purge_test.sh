#!/usr/bin/env bash
# The Debian package installed with dpkg, used and taken off again in a
# throw-away root without systemd (kv_throwaway_root: this machine's files,
# services and ports are never touched), for each row of the table:
#   - the host as it was before the package: a PAM service "kestrevane", a
#     state root /var/lib/kestrevane and a link at /var/log/kestrevane to a
#     folder that is not there, of the host's own (the installation makes
#     that folder and says so), or none of them;
#   - the service manager started by hand as the post-installation step
#     says, the central server turned on, the example service's runner
#     reporting to it;
#   - nothing is written under /usr/lib/kestrevane while they run;
#   - the removal ("remove" keeps the configuration and the state, "purge"
#     then takes them; or "purge" at once) stops the service manager and
#     every service it runs, and says so: nothing runs afterwards;
#   - the purge removes what the package and its programs made and leaves
#     what was there before, with a line naming it.
# Last, a link at /var/log/kestrevane that cannot lead to a folder (it leads
# to itself) stops the installation with a line naming it, and the
# configuration succeeds once it is gone.
#   purge_test.sh SOURCE_TREE BUILD_FOLDER
set -euo pipefail
src="$1"
build="$2"
. "$src/tests/scripts/lib.sh"
if ! why="$(kv_throwaway_root_possible)"; then kv_skip "$why"; fi

tmp="$(kv_tempdir purge)"
trap 'rm -rf "$tmp"' EXIT
made="$("$src/scripts/package.sh" --build "$build" --out "$tmp")" || kv_fail "package.sh failed"
deb="$(head -n 1 <<<"$made")"
out="$tmp/root/out"
mkdir -p "$out"

cat > "$tmp/inside.sh" <<'INSIDE'
set -u
src="$1"; deb="$2"; out="$3"
. "$src/tests/scripts/lib.sh"
export KESTREVANE_ROOT=/var/lib/kestrevane
HOST_PAM="# the host's own PAM service"

# What runs besides this script (the namespace's first process) and its own
# subshells: "pid program arguments".
others() {
  local p exe
  for p in /proc/[0-9]*; do
    [ "${p#/proc/}" = 1 ] || [ "${p#/proc/}" = "$BASHPID" ] && continue
    exe="$(readlink "$p/exe" 2>/dev/null)" || continue
    [ "$exe" = /usr/bin/bash ] && grep -q inside.sh "$p/cmdline" 2>/dev/null && continue
    echo "${p#/proc/} $exe $(tr '\0' ' ' < "$p/cmdline" 2>/dev/null)"
  done
}
answers() { curl -s -o /dev/null --max-time 5 --cacert /etc/kestrevane/kestrevane.crt https://127.0.0.1:1020/; }
reported() { cat /var/log/kestrevane/Kestrevane/Web/*.log 2>/dev/null | grep -q "/xmlrpc/kestrevane/"; }

# row: the host's own files before the package (yes/no), the removal steps
LOGS_ELSEWHERE=/srv/kvt-logs/kestrevane
for row in "yes purge" "no remove,purge"; do
  read -r before steps <<<"$row"
  echo "== host files before: $before; $steps"
  rm -rf /etc/pam.d/kestrevane /etc/kestrevane /var/log/kestrevane /var/lib/kestrevane /srv/kvt-logs
  if [ "$before" = yes ]; then
    ln -s "$LOGS_ELSEWHERE" /var/log/kestrevane
    printf '%s\nauth required pam_unix.so\naccount required pam_unix.so\n' "$HOST_PAM" > /etc/pam.d/kestrevane
    mkdir -p /var/lib/kestrevane
    echo "the host's own" > /var/lib/kestrevane/host-note
  fi
  dpkg -i "$deb" > "$out/install.out" 2>&1 || kv_fail "dpkg -i: $(cat "$out/install.out")"
  cat "$out/install.out"
  grep -q "systemd does not run here" "$out/install.out" || kv_fail "no word of how to start it"
  # scmd stays in the foreground: the words say where else to start it.
  grep -q "in another terminal" "$out/install.out" && grep -q "setsid -f scmd </dev/null" "$out/install.out" ||
    kv_fail "no word of starting the service manager in another terminal or in the background"
  for f in definitions.md running.md examples/example.xml; do
    [ -s "/usr/share/doc/kestrevane/$f" ] || kv_fail "no /usr/share/doc/kestrevane/$f"
  done
  if [ "$before" = yes ]; then
    [ "$(head -n 1 /etc/pam.d/kestrevane)" = "$HOST_PAM" ] || kv_fail "the host's PAM service was replaced"
    grep -q "/etc/pam.d/kestrevane was here before" "$out/install.out" || kv_fail "the install does not name the PAM service"
  else
    cmp -s /etc/pam.d/kestrevane /usr/share/kestrevane/kestrevane.pam || kv_fail "no PAM service made"
  fi
  if [ "$before" = yes ]; then
    grep -qx "kestrevane: /var/log/kestrevane is a link to $LOGS_ELSEWHERE, which was not there: made that folder." "$out/install.out" ||
      kv_fail "the install does not say it made the link's folder"
    [ -L /var/log/kestrevane ] && [ -d "$LOGS_ELSEWHERE" ] || kv_fail "the link's folder: $(ls -ld /var/log/kestrevane "$LOGS_ELSEWHERE" 2>&1)"
  fi

  # The service manager by hand, the server turned on, a runner reporting.
  nohup scmd > /tmp/scmd.out 2>&1 &
  kv_wait 100 sh -c 'scmd list >/dev/null 2>&1' || kv_fail "scmd did not start: $(cat /tmp/scmd.out)"
  /usr/lib/kestrevane/kestrevane --install-disabled > /dev/null || kv_fail "the server was not installed"
  scmd config SPKVS start=auto > /dev/null && scmd start SPKVS > /dev/null || kv_fail "the server did not start"
  kv_wait 300 answers || kv_fail "the server does not answer"
  if [ "$before" = yes ]; then
    [ -s "$LOGS_ELSEWHERE/Kestrevane/Server.log" ] || kv_fail "the server's log is not where the link leads"
  fi
  sprocklet -i /usr/share/doc/kestrevane/examples/example.xml > /dev/null 2>&1 || kv_fail "sprocklet -i failed"
  scmd start kestrevane-example > /dev/null || kv_fail "the example did not start"
  kv_wait 300 reported || kv_fail "no report reached the server"
  running="$(others)"
  echo "running:"; echo "$running"
  for program in scmd-daemon kestrevane sprocklet; do
    grep -q "/usr/lib/kestrevane/$program" <<<"$running" || kv_fail "$program does not run"
  done
  written="$(find /usr/lib/kestrevane -newer /var/lib/dpkg/info/kestrevane.list)"
  [ -z "$written" ] || kv_fail "written under /usr/lib/kestrevane at run time: $written"

  first=yes
  for step in ${steps//,/ }; do
    if [ "$step" = remove ]; then dpkg -r kestrevane > "$out/step.out" 2>&1; else dpkg --purge kestrevane > "$out/step.out" 2>&1; fi ||
      kv_fail "dpkg $step: $(cat "$out/step.out")"
    cat "$out/step.out"
    left="$(others)"
    [ -z "$left" ] || kv_fail "still running after the $step: $left"
    [ ! -e /usr/lib/kestrevane ] || kv_fail "/usr/lib/kestrevane after the $step: $(find /usr/lib/kestrevane)"
    # The step that stopped them says so.
    if [ "$first" = yes ]; then
      grep -q "stopping the service manager of /var/lib/kestrevane" "$out/step.out" &&
        grep -q "the service manager and its services stopped" "$out/step.out" || kv_fail "the $step does not say it stopped them"
      first=no
    fi
    # A removal keeps the configuration, the state and the logs.
    if [ "$step" = remove ]; then
      for path in /etc/kestrevane/Kestrevane.cfg /etc/pam.d/kestrevane /var/lib/kestrevane/scmd.lock /var/log/kestrevane/Kestrevane; do
        [ -e "$path" ] || kv_fail "$path gone with the removal"
      done
    fi
  done
  # What the purge left: what was there before, and nothing of the package's.
  for path in /etc/kestrevane /var/log/kestrevane /usr/share/kestrevane /usr/share/doc/kestrevane; do
    if [ "$before" = yes ] && [ "$path" = /var/log/kestrevane ]; then
      [ -L "$path" ] || kv_fail "the host's link $path is gone"
      grep -q "$path was here before the package: left as it is" "$out/step.out" || kv_fail "the purge does not name $path"
      [ -z "$(ls -A "$LOGS_ELSEWHERE")" ] || kv_fail "the package's logs stay in $LOGS_ELSEWHERE: $(ls -A "$LOGS_ELSEWHERE")"
      continue
    fi
    [ ! -e "$path" ] || kv_fail "$path after the purge: $(find "$path" | head -5)"
  done
  if [ "$before" = yes ]; then
    [ "$(head -n 1 /etc/pam.d/kestrevane 2>/dev/null)" = "$HOST_PAM" ] || kv_fail "the host's PAM service is gone"
    [ -f /var/lib/kestrevane/host-note ] || kv_fail "the host's state root is gone"
    [ ! -e /var/lib/kestrevane/.found-before-package ] || kv_fail "the package's note stays"
    for path in /etc/pam.d/kestrevane /var/lib/kestrevane; do
      grep -q "$path was here before the package: left as it is" "$out/step.out" || kv_fail "the purge does not name $path"
    done
  else
    for path in /etc/pam.d/kestrevane /var/lib/kestrevane; do
      [ ! -e "$path" ] || kv_fail "$path after the purge"
    done
  fi
done

# A link that cannot lead to a folder (it leads to itself): the installation
# stops, naming it; once it is gone the configuration succeeds.
echo "== /var/log/kestrevane a link to itself"
rm -rf /etc/pam.d/kestrevane /etc/kestrevane /var/log/kestrevane /var/lib/kestrevane /srv/kvt-logs
ln -s kestrevane /var/log/kestrevane
if dpkg -i "$deb" > "$out/install.out" 2>&1; then kv_fail "the install went over a link to nowhere: $(cat "$out/install.out")"; fi
cat "$out/install.out"
grep -q "^kestrevane: /var/log/kestrevane is a link to kestrevane, which is no folder and cannot be made one" "$out/install.out" ||
  kv_fail "the failed install does not name the link"
rm /var/log/kestrevane
dpkg --configure kestrevane > "$out/configure.out" 2>&1 || kv_fail "dpkg --configure: $(cat "$out/configure.out")"
[ -d /var/log/kestrevane ] && [ ! -L /var/log/kestrevane ] || kv_fail "no log folder after the configuration"
dpkg --purge kestrevane > "$out/step.out" 2>&1 || kv_fail "dpkg --purge: $(cat "$out/step.out")"
echo ok
INSIDE

kv_throwaway_check "$tmp/root" /bin/bash "$tmp/inside.sh" "$src" "$deb" "$out"
echo ok
