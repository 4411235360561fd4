#!/usr/bin/env bash
# scripts/setup.sh's lock, in a throw-away root (kv_throwaway_root: this
# machine's files and services are never touched) with apt-get and dpkg-query
# as shims (nothing installed, so every run installs; apt-get records who
# called it and what the policy-rc.d answered). For each row, what is planted
# before the set-up runs, and what the set-up must then do:
#   - an ordinary user's link at the old lock's name in the world-writable
#     /run/lock, to /etc/nologin: the set-up runs, and makes no /etc/nologin
#     (this machine has fs.protected_symlinks as it has it);
#   - an ordinary user holding a lock on a file at the old name: the set-up
#     runs at once;
#   - a link in the lock's place, which only root can put there: it is not
#     followed but replaced, with a line saying so;
#   - another set-up holding the lock: the set-up names its pid and command,
#     waits, and installs once that one has ended, not before; so too for a
#     set-up that ended leaving a child that keeps the lock (the child is
#     named, by its pid and command), and for a holder whose command line
#     holds escape sequences (printed escaped: no control character reaches
#     the terminal);
#   - the set-up run by an ordinary user, through sudo: it installs as root.
# After each row the lock is root's alone (0600), and the ordinary user can
# neither put a file or link in its place nor hold it.
#   setup_lock.sh SOURCE_TREE
set -euo pipefail
src="$1"
. "$src/tests/scripts/lib.sh"
if ! why="$(kv_throwaway_root_possible)"; then kv_skip "$why"; fi
command -v sudo >/dev/null || kv_fail "no sudo here (scripts/packages/tests/base.txt)"

tmp="$(kv_tempdir setuplock)"
trap 'rm -rf "$tmp"' EXIT
out="$tmp/root/out"
mkdir -p "$out"
# The set-up's own files, as a checkout has them.
tree="$out/tree"
mkdir -p "$tree/packaging"
cp -r "$src/scripts" "$tree/"
cp "$src/packaging/kestrevane.pam" "$tree/packaging/"
chmod -R a+rX "$tmp"

cat > "$tmp/inside.sh" <<'INSIDE'
set -u
src="$1"; out="$2"; tree="$3"
. "$src/tests/scripts/lib.sh"
LOCK=/run/kestrevane-setup.lock
OLD=/run/lock/kestrevane-setup.lock
calls="$out/calls.log"
user="kvtsl$$"
useradd -M -N "$user" || kv_fail "cannot make the user $user"
printf '%s ALL=(root) NOPASSWD: ALL\n' "$user" > /etc/sudoers.d/kvt-setup-lock
chmod 0440 /etc/sudoers.d/kvt-setup-lock
as_user() { setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups -- "$@"; }
echo "fs.protected_symlinks = $(cat /proc/sys/fs/protected_symlinks)"

# The shims, first on every PATH (sudo's too): nothing is installed, and
# apt-get records its caller and, for an install, what the policy answers.
cat > /usr/local/sbin/dpkg-query <<'SHIM'
#!/bin/sh
exit 1
SHIM
cat > /usr/local/sbin/apt-get <<SHIM
#!/bin/sh
case " \$* " in *" install "*)
  /usr/sbin/policy-rc.d nginx start; echo "install uid \$(id -u) policy \$?" >> $calls ;;
*) echo "\$1 uid \$(id -u)" >> $calls ;;
esac
SHIM
chmod 0755 /usr/local/sbin/dpkg-query /usr/local/sbin/apt-get
PATH="/usr/local/sbin:$PATH"

setup_pid=""
holder=""
clean() {
  if [ -n "$holder" ]; then kill "$holder" 2>/dev/null; holder=""; fi
  rm -rf /run/lock "$LOCK" /etc/nologin
  mkdir -m 1777 /run/lock
  : > "$calls"
  chmod 0666 "$calls"
}

# The planted things, one function per row.
plant_user_link_old() {
  as_user ln -s /etc/nologin "$OLD" || kv_fail "the user could not plant the link"
}
# Whether a process holds a lock on the file.
held() { [ -e "$1" ] && grep -q ":$(stat -c %i "$1") " /proc/locks; }
plant_user_holder_old() {
  as_user flock "$OLD" sleep 600 &
  holder=$!
  kv_wait 100 held "$OLD" || kv_fail "the user's holder took no lock"
}
plant_link() { ln -s /etc/nologin "$LOCK"; }
# Each holder of the lock sets named: how the set-up must name it.
plant_setup_holder() {
  /usr/bin/perl "$tree/scripts/setup-lock.pl" "$LOCK" 600 /bin/sleep 600 &
  holder=$!
  kv_wait 100 held "$LOCK" || kv_fail "the other set-up took no lock"
  named="pid $holder (/bin/sleep 600)"
}
# A set-up that ended, leaving a child that keeps the lock file open (and so
# the lock): the process that took the lock is gone, the child is named.
plant_setup_child_holder() {
  /usr/bin/perl "$tree/scripts/setup-lock.pl" "$LOCK" 600 /bin/sh -c "sleep 600 >/dev/null 2>&1 & echo \$! > $out/child"
  # (/proc/locks of this pid namespace leaves out a lock whose taker ended.)
  ! flock -n "$LOCK" true || kv_fail "the set-up's child keeps no lock"
  holder="$(cat "$out/child")"
  named="pid $holder (sleep 600)"
}
# A holder whose command line holds escape sequences (one sets the
# terminal's title): printed escaped, never raw.
plant_escaped_holder() {
  /usr/bin/perl "$tree/scripts/setup-lock.pl" "$LOCK" 600 /bin/bash -c 'exec -a "$(printf "\033]0;kvt\007\\")" sleep 600' &
  holder=$!
  kv_wait 100 held "$LOCK" || kv_fail "the other set-up took no lock"
  named="pid $holder ("'\x1b]0;kvt\x07\\ 600)'
}

# run_setup WHO: the set-up in the background, its output in $out/setup.out.
run_setup() {
  if [ "$1" = user ]; then
    (cd "$tree" && as_user env PATH="$PATH" HOME=/tmp scripts/setup.sh) > "$out/setup.out" 2>&1 &
  else
    (cd "$tree" && scripts/setup.sh) > "$out/setup.out" 2>&1 &
  fi
  setup_pid=$!
}
finished() { ! kill -0 "$setup_pid" 2>/dev/null; }
setup_status() {
  kv_wait 1200 finished || kv_fail "the set-up did not end: $(cat "$out/setup.out")"
  wait "$setup_pid"
}

# row: what is planted, who runs the set-up, whether it waits for a holder
for row in "user_link_old root no" "user_holder_old root no" "link root no" "setup_holder root yes" \
  "setup_child_holder root yes" "escaped_holder root yes" "none user no"; do
  read -r plant who waits <<<"$row"
  echo "== planted: $plant; the set-up run by $who"
  clean
  [ "$plant" = none ] || "plant_$plant"
  run_setup "$who"
  if [ "$waits" = yes ]; then
    waiting() { grep -qF "is held by $named; waiting for it" "$out/setup.out"; }
    kv_wait 600 waiting || kv_fail "the set-up does not name the lock's holder as $named: $(cat -v "$out/setup.out")"
    if grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$out/setup.out"; then
      kv_fail "the set-up printed a control character: $(cat -v "$out/setup.out")"
    fi
    if grep -q '^install' "$calls"; then kv_fail "installed while another set-up held the lock"; fi
    kill "$holder"
    holder=""
  fi
  status=0
  setup_status || status=$?
  cat "$out/setup.out"
  [ "$status" -eq 0 ] || kv_fail "the set-up failed ($status)"
  [ "$waits" = yes ] || ! grep -q "waiting for it" "$out/setup.out" || kv_fail "the set-up waited"
  grep -qx "install uid 0 policy 101" "$calls" || kv_fail "no install as root under the policy: $(cat "$calls")"
  [ ! -e /etc/nologin ] || kv_fail "the set-up made /etc/nologin"
  if [ "$plant" = link ]; then
    grep -q "^setup.sh: $LOCK was a link to /etc/nologin: replaced with a lock file of its own" "$out/setup.out" ||
      kv_fail "the set-up does not say it replaced the link"
  fi
  # The lock: root's alone, out of the ordinary user's reach.
  [ ! -L "$LOCK" ] && [ -f "$LOCK" ] && [ "$(stat -c '%u %a' "$LOCK")" = "0 600" ] ||
    kv_fail "the lock is $(ls -l "$LOCK")"
  if as_user flock -n "$LOCK" true 2>/dev/null; then kv_fail "the user can hold the lock"; fi
  if as_user ln -sf /etc/nologin "$LOCK" 2>/dev/null; then kv_fail "the user can replace the lock"; fi
  if as_user touch /run/kestrevane-setup.other 2>/dev/null; then kv_fail "the user can make files beside the lock"; fi
done
clean
echo ok
INSIDE

kv_throwaway_check "$tmp/root" /bin/bash "$tmp/inside.sh" "$src" "$out" "$tree"
echo ok
