# Helpers of the script tests (sourced): temporary folders, free ports,
# waits with a deadline, and what a test started stopped again at its end.

# A temporary folder of the test's own, named as the other tests name theirs.
kv_tempdir() { mktemp -d "${TMPDIR:-/tmp}/kvt$$-$1-XXXXXX"; }

# A loopback port nobody listens on now.
kv_free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# kv_wait TENTHS COMMAND...: true once COMMAND succeeds, false when TENTHS
# tenths of a second passed without.
kv_wait() {
  local tenths="$1"; shift
  for _ in $(seq 1 "$tenths"); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  "$@"
}

# A self-signed certificate and key for 127.0.0.1, as one PEM file.
kv_make_certificate() {
  local dir; dir="$(dirname "$1")"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$dir/.key.pem" -out "$dir/.cert.pem" 2>/dev/null
  cat "$dir/.cert.pem" "$dir/.key.pem" > "$1"
  chmod 600 "$1"
  rm -f "$dir/.key.pem" "$dir/.cert.pem"
}

# kv_server_config FILE PORT CERTIFICATE: the central server's configuration
# with one TLS binding on 127.0.0.1:PORT (the rest the server's defaults).
kv_server_config() {
  cat > "$1" <<XML
<?xml version="1.0" ?>
<Config><Bindings><SecureSocket><Certificate>$3</Certificate><Address>127.0.0.1</Address><Port>$2</Port></SecureSocket></Bindings></Config>
XML
}

# The processes whose program file lies in FOLDER, one "pid program" a line.
# One process reads every link: a readlink each took 40 s for the 365
# processes of a loaded machine, where a fork takes a tenth of a second.
kv_processes_of() {
  # (A process gone meanwhile, or one whose link is not ours to read, is
  # none of them.)
  { find /proc -mindepth 2 -maxdepth 2 -path '/proc/[0-9]*/exe' -lname "$1/*" -printf '%h %l\n' 2>/dev/null || true; } |
    sed 's|^/proc/||'
}

# kv_copy_run_programs BIN DEST: the programs scripts/run.sh starts (the
# service manager, the server, the runner and the web plug-in with its pages)
# copied from BIN into DEST, where they keep their files when run.sh runs
# them (KESTREVANE_BIN=DEST).
kv_copy_run_programs() {
  mkdir -p "$2/apps"
  cp -a "$1/scmd" "$1/scmd-daemon" "$1/kestrevane" "$1/sprocklet" "$2/"
  cp -a "$1/apps/services.app" "$1/apps/resources" "$2/apps/"
}

# kv_run_fixture SOURCE_TREE BIN TAG: a run of scripts/run.sh of the test's
# own, never met by another run. Sets tmp (a temporary folder), progs
# (tmp/bin: BIN's programs that run.sh starts, copied), KESTREVANE_ROOT
# (tmp/root) and KESTREVANE_BIN (progs), and holder (empty: a process the
# test starts to hold a port). At the test's end the holder is ended, the
# run stopped (scripts/stop.sh), whatever is left of the copy's programs (a
# failed stop) killed, and tmp removed.
kv_run_fixture() {
  kv_run_source="$1"
  tmp="$(kv_tempdir "$3")"
  progs="$tmp/bin"
  holder=""
  export KESTREVANE_ROOT="$tmp/root" KESTREVANE_BIN="$progs"
  trap kv_end_run_fixture EXIT
  kv_copy_run_programs "$2" "$progs"
}
kv_end_run_fixture() {
  if [ -n "$holder" ]; then kill "$holder" 2>/dev/null || true; fi
  "$kv_run_source/scripts/stop.sh" >/dev/null 2>&1 || true
  kv_processes_of "$progs" | while read -r pid _; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}

kv_fail() { echo "FAILED: $*" >&2; exit 1; }

# kv_skip REASON: ends a test that needs what this machine cannot give,
# saying why, before its set-up. ctest counts it as skipped, never as passed
# or failed: the status is every test's SKIP_RETURN_CODE (kv_skip_status of
# tests/support/verdicts.cmake). It is the one way a script skips: the
# runner of every script test (tests/support/script_verdict.py) counts a 77
# as a skip only when this function of the test's own shell said so (its pid
# in the file KV_SKIP_NOTE names) and nothing said FAILED before.
kv_skip() {
  if [ -n "${KV_SKIP_NOTE:-}" ]; then echo "$$" >"$KV_SKIP_NOTE"; fi
  echo "skipped: $*"
  exit 77
}

# kv_throwaway_root DIR COMMAND...: runs COMMAND as root in a throw-away copy
# of this machine, so that what it installs, writes or starts there never
# touches this machine's own files, services or ports:
#   - a mount namespace of its own with an overlay over / (this machine's
#     files as they are, read-only below; every change lands in DIR/upper),
#     chrooted into;
#   - a pid namespace of its own, whose first process COMMAND is: whatever it
#     starts ends with it;
#   - a network namespace of its own with only loopback (so port 1020 and
#     every other port are free there);
#   - /dev and /sys of this machine (the service manager's cgroups), an empty
#     /run (so no systemd runs there) and /proc of the namespace;
#   - DIR/out, the one folder shared with this machine (at the same path
#     inside), for what the command leaves for the caller.
# Its status is COMMAND's. DIR is removed by the caller.
kv_throwaway_root() {
  local dir="$1"; shift
  mkdir -p "$dir/upper" "$dir/work" "$dir/merged" "$dir/out"
  unshare --mount --pid --net --fork --propagation private /bin/bash -c '
    set -e
    d="$1"; shift
    mount -t overlay kv-throwaway -o "lowerdir=/,upperdir=$d/upper,workdir=$d/work" "$d/merged"
    mount -t proc proc "$d/merged/proc"
    mount --rbind /dev "$d/merged/dev"
    mount --rbind /sys "$d/merged/sys"
    mount -t tmpfs -o mode=0755 tmpfs "$d/merged/run"
    mount --bind "$d/out" "$d/merged$d/out"
    ip link set lo up
    exec chroot "$d/merged" "$@"' kv-throwaway "$dir" "$@"
}

# kv_throwaway_check DIR COMMAND...: kv_throwaway_root, its output shown (and
# kept in DIR.log); fails the test unless COMMAND succeeded and its last line
# is "ok".
kv_throwaway_check() {
  local dir="$1" status=0
  shift
  kv_throwaway_root "$dir" "$@" > "$dir.log" 2>&1 || status=$?
  cat "$dir.log"
  [ "$status" -eq 0 ] && tail -n 1 "$dir.log" | grep -qx ok || kv_fail "in the throw-away root (status $status)"
}

# Whether this machine can make a throw-away root (root, overlayfs and the
# namespaces); prints why not.
kv_throwaway_root_possible() {
  local probe
  [ "$(id -u)" -eq 0 ] || { echo "needs root"; return 1; }
  probe="$(kv_tempdir probe)"
  if ! kv_throwaway_root "$probe" /bin/true 2>"$probe.err"; then
    echo "no throw-away root here: $(cat "$probe.err")"
    rm -rf "$probe" "$probe.err"
    return 1
  fi
  rm -rf "$probe" "$probe.err"
}
