#!/usr/bin/env bash
# The package's pre-removal step (packaging/debian/prerm remove, and
# upgrade) acts only on this host's state root. It runs here in a pid and
# mount namespace of the test's own (nothing else of this machine is visible
# to it or signalled),
# with a tmpfs over /var/lib (the state root /var/lib/kestrevane) and over
# /run (no systemd), beside processes that hold a file of their own at the
# lock's path /var/lib/kestrevane/scmd.lock, each seen from here under that
# very text (what the step went by before):
#   - a service manager of another root: a real scmd-daemon in a mount
#     namespace of its own with its own state root at that path, as in a
#     container;
#   - an ordinary user's process in a user and mount namespace of its own;
# Each row:
#   - the real service manager of the root (as started by hand, or in a mount
#     namespace of its own as a unit with private folders runs it): the step
#     names it alone, it stops, and the other holders live; on an upgrade
#     (prerm upgrade VERSION) as on a removal;
#   - a symbolic link put in the place of the lock while the manager runs:
#     no manager is stopped, and the step says so, naming the manager (pid
#     and command) to stop by hand;
#   - no manager (it was killed), with what its services left recorded in
#     groups/: the processes whose record still matches (a session whose
#     leader has the recorded start time or has ended; this root's cgroup)
#     are ended and named, the others (a leader with another start time,
#     another root's cgroup) live.
#   prerm_test.sh SOURCE_TREE BUILD_FOLDER
set -euo pipefail
src="$1"
build="$2"
. "$src/tests/scripts/lib.sh"
[ "$(id -u)" -eq 0 ] || kv_skip "needs root"
# The namespaces' mounts stay their own only with private propagation, which
# a root that is no mount point (a plain chroot) cannot give.
if ! why="$(unshare --mount --propagation private true 2>&1)"; then
  kv_skip "no mount namespace of its own here: $why"
fi
for program in scmd-daemon scmd; do
  [ -x "$build/bin/$program" ] || kv_fail "no $build/bin/$program: build it first"
done

tmp="$(kv_tempdir prerm)"
chmod 0755 "$tmp"
cgroups=""
finish() {
  # The cgroups the test made, emptied when its namespace ended.
  local folder
  for folder in $cgroups; do rmdir "$folder" 2>/dev/null || true; done
  for folder in $cgroups; do rmdir "$(dirname "$folder")" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap finish EXIT

# A cgroup2 hierarchy where the test may make groups (as the manager would):
# the rows with cgroups need one.
hierarchy=""
for mount in /sys/fs/cgroup /sys/fs/cgroup/unified; do
  if [ "$(stat -f -c %T "$mount" 2>/dev/null)" = cgroup2fs ] && [ -w "$mount/cgroup.procs" ]; then hierarchy="$mount"; break; fi
done
[ -n "$hierarchy" ] || echo "no writable cgroup2 hierarchy here: the cgroup rows are left out"

cat > "$tmp/inside.sh" <<'INSIDE'
set -u
src="$1"; bin="$2"; hierarchy="$3"; tmp="$4"
. "$src/tests/scripts/lib.sh"
ROOT=/var/lib/kestrevane
LOCK="$ROOT/scmd.lock"
mount -t tmpfs -o mode=0755 kvt-var-lib /var/lib
mount -t tmpfs -o mode=0755 kvt-run /run
mkdir -p "$ROOT"
export KESTREVANE_JOBS=process-groups

# The descriptor of PID whose text is the lock's path, or nothing.
text_fd() {
  local fd
  for fd in /proc/"$1"/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$LOCK" ] && { echo "$fd"; return 0; }
  done
  return 1
}
start_of() { sed -e 's/^.*) //' "/proc/$1/stat" | cut -d' ' -f20; }
alive() { [ -e "/proc/$1" ] && [ "$(sed -e 's/^.*) //' -e 's/ .*//' "/proc/$1/stat")" != Z ]; }
# run_prerm [ACTION [VERSION]]: the step as dpkg runs it (remove by default).
run_prerm() { sh "$src/packaging/debian/prerm" "${@:-remove}" > "$tmp/prerm.out" 2>&1 || kv_fail "prerm failed: $(cat "$tmp/prerm.out")"; cat "$tmp/prerm.out"; }
# start_manager HOW: the root's manager, by hand or in a mount namespace of
# its own (as a unit with private folders runs it); sets manager.
start_manager() {
  if [ "$1" = "by hand" ]; then
    KESTREVANE_ROOT="$ROOT" "$bin/scmd-daemon" > "$tmp/manager.log" 2>&1 &
  else
    unshare --mount --propagation private env KESTREVANE_ROOT="$ROOT" "$bin/scmd-daemon" > "$tmp/manager.log" 2>&1 &
  fi
  manager=$!
  kv_wait 300 sh -c "KESTREVANE_ROOT='$ROOT' '$bin/scmd' list >/dev/null 2>&1" || kv_fail "the manager does not answer: $(cat "$tmp/manager.log")"
}

# --- the holders of a file of their own at the lock's path -------------------------
unshare --mount --propagation private /bin/bash -c \
  'mount -t tmpfs -o mode=0755 kvt-other /var/lib/kestrevane && exec env KESTREVANE_ROOT=/var/lib/kestrevane "$1"' \
  other "$bin/scmd-daemon" > "$tmp/other.log" 2>&1 &
other=$!
setpriv --reuid=65534 --regid=65534 --clear-groups -- unshare --user --map-root-user --mount /bin/sh -c \
  'mount -t tmpfs kvt-user /var/lib/kestrevane && exec 9> /var/lib/kestrevane/scmd.lock && exec sleep 600' &
user=$!
for holder in "$other" "$user"; do
  kv_wait 300 text_fd "$holder" >/dev/null ||
    kv_fail "pid $holder shows no descriptor with the text $LOCK: $(ls -l /proc/$holder/fd; cat "$tmp/other.log")"
done
holders_live() {
  alive "$other" || kv_fail "the manager of another root's namespace was signalled: $(cat "$tmp/other.log")"
  alive "$user" || kv_fail "the ordinary user's process was signalled"
  if grep -Eq "pid [0-9 ]*\b($other|$user)\b" "$tmp/prerm.out"; then kv_fail "prerm names a holder of another namespace"; fi
}

# --- the real manager of the root -------------------------------------------------
# row: how the manager runs | what dpkg runs the step for (an upgrade stops
# the manager as a removal does: the new version's files replace its own)
for row in "by hand|remove" "in a mount namespace of its own|remove" "by hand|upgrade 1.0.0"; do
  IFS='|' read -r how action <<<"$row"
  echo "== the root's manager, $how; prerm $action"
  start_manager "$how"
  # shellcheck disable=SC2086 # the action and its version, as dpkg gives them
  run_prerm $action
  grep -qx "kestrevane: stopping the service manager of $ROOT (pid $manager) and every service it runs" "$tmp/prerm.out" ||
    kv_fail "prerm does not name the manager alone (pid $manager)"
  grep -qx "kestrevane: the service manager and its services stopped" "$tmp/prerm.out" || kv_fail "prerm does not say it stopped"
  wait "$manager" 2>/dev/null || true
  ! alive "$manager" || kv_fail "the manager still runs"
  holders_live
done

# --- a link in the lock's place ----------------------------------------------------
# Put there (by root: the root is root's) while the manager runs: the link is
# not followed, no manager is stopped, and the step says so, naming the
# manager that holds the lock it took (now deleted) to be stopped by hand.
echo "== a link at $LOCK, the manager running"
start_manager "by hand"
rm "$LOCK"
ln -s /etc/hostname "$LOCK"
run_prerm
grep -qx "kestrevane: $LOCK is a symbolic link (to /etc/hostname), not the service manager's lock: no manager of $ROOT is found by it, and none is stopped" "$tmp/prerm.out" ||
  kv_fail "prerm does not say the lock is a link"
grep -qx "kestrevane: stop by hand the service manager of $ROOT that holds its former lock: pid $manager ($bin/scmd-daemon)" "$tmp/prerm.out" ||
  kv_fail "prerm does not name the manager (pid $manager) to stop by hand"
if grep -q "stopping the service manager" "$tmp/prerm.out"; then kv_fail "prerm stopped a manager through the link"; fi
alive "$manager" || kv_fail "the manager was signalled"
holders_live
kill "$manager"
wait "$manager" 2>/dev/null || true
rm "$LOCK"

# --- no manager, what the services left ---------------------------------------------
echo "== what the services of a killed manager left"
groups="$ROOT/groups"
mkdir -p -m 0700 "$groups"
n=0
# record KIND WHAT...: a record of the manager's, as it writes them.
record() {
  n=$((n + 1))
  printf '%s\nname kvt-left-%s\n' "$*" "$n" > "$groups/svc-$(printf '%016x' "$n")"
}
# A session leader (setsid does not fork here: a background job leads no group).
leader() { setsid /bin/sh -c 'sleep 600 & wait' >/dev/null 2>&1 & echo $!; }
# The session whose leader is the recorded process: the leader and its child end.
matching="$(leader)"
kv_wait 100 sh -c "pgrep -s $matching sleep >/dev/null" || kv_fail "no session $matching"
matching_child="$(pgrep -s "$matching" sleep)"
record session "$matching" "$(start_of "$matching")"
# The session whose leader ended: its remaining member ends.
orphaned="$(leader)"
kv_wait 100 sh -c "pgrep -s $orphaned sleep >/dev/null" || kv_fail "no session $orphaned"
orphan="$(pgrep -s "$orphaned" sleep)"
record session "$orphaned" "$(start_of "$orphaned")"
kill -KILL "$orphaned"
kv_wait 100 sh -c "! kill -0 $orphaned 2>/dev/null" || true
# A session leader with another start time than recorded: the number was
# taken again after the recorded session ended. It lives.
other_session="$(leader)"
kv_wait 100 sh -c "pgrep -s $other_session sleep >/dev/null" || kv_fail "no session $other_session"
record session "$other_session" "$(( $(start_of "$other_session") - 1 ))"
ended="$matching $matching_child $orphan"
lives="$other_session $(pgrep -s "$other_session" sleep)"
if [ -n "$hierarchy" ]; then
  # This root's cgroup (named after its device and inode) and another root's.
  read -r dev ino <<<"$(stat -c '%D %i' "$ROOT")"
  ours="$hierarchy/kestrevane/scmd-$dev-$(printf '%x' "$ino")/svc-$(printf '%016x' $$)"
  theirs="$hierarchy/kestrevane/scmd-0-$(printf '%x' $$)/svc-$(printf '%016x' $$)"
  for folder in "$ours" "$theirs"; do
    mkdir -p "$folder"
    echo "$folder" >> "$tmp/cgroups"
    sleep 600 &
    echo $! > "$folder/cgroup.procs"
    record cgroup "$folder"
    if [ "$folder" = "$ours" ]; then ended="$ended $!"; else lives="$lives $!"; fi
  done
fi
echo "to end: $ended; to live: $lives"
run_prerm
for pid in $ended; do
  kv_wait 100 sh -c "! [ -e /proc/$pid ] || [ \"\$(sed -e 's/^.*) //' -e 's/ .*//' /proc/$pid/stat)\" = Z ]" ||
    kv_fail "pid $pid of a matching record still runs"
  grep -Eq "^kestrevane: processes its services left were ended: (.* )?$pid( |$)" "$tmp/prerm.out" ||
    kv_fail "prerm does not name pid $pid"
done
for pid in $lives; do
  alive "$pid" || kv_fail "pid $pid, of a record that no longer matches, was ended"
  if grep -Eq "^kestrevane: processes .*\b$pid\b" "$tmp/prerm.out"; then kv_fail "prerm names pid $pid"; fi
done
holders_live
echo ok
INSIDE

status=0
unshare --mount --pid --fork --mount-proc --propagation private \
  /bin/bash "$tmp/inside.sh" "$src" "$build/bin" "$hierarchy" "$tmp" > "$tmp/inside.log" 2>&1 || status=$?
cat "$tmp/inside.log"
cgroups="$(cat "$tmp/cgroups" 2>/dev/null || true)"
[ "$status" -eq 0 ] && tail -n 1 "$tmp/inside.log" | grep -qx ok || kv_fail "in the test's namespace (status $status)"
echo ok
