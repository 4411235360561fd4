#!/usr/bin/env bash
# The set-up's lock refuses a folder that is not root's alone (a /run that is
# a plain tmpfs, mode 1777; a folder of another user's), and says what to
# do; its advice done as printed, the next set-up takes the lock.
#   setup_lock_advice.sh SOURCE_TREE
set -euo pipefail
src="$1"
. "$src/tests/scripts/lib.sh"
[ "$(id -u)" -eq 0 ] || kv_skip "needs root (the lock's folder must be root's)"

tmp="$(kv_tempdir lockadvice)"
trap 'rm -rf "$tmp"' EXIT
for row in tmpfs-mode other-owner; do
  folder="$tmp/$row"
  mkdir -p "$folder"
  case "$row" in
    tmpfs-mode) chmod 1777 "$folder" ;;
    other-owner) chown 1:1 "$folder"; chmod 755 "$folder" ;;
  esac
  if out="$(/usr/bin/perl "$src/scripts/setup-lock.pl" "$folder/setup.lock" 5 /bin/true 2>&1)"; then
    kv_fail "$row: the lock was taken in $folder ($(stat -c '%U %a' "$folder"))"
  fi
  grep -q "no lock there; as root, run: " <<<"$out" || kv_fail "$row: no advice: $out"
  advice="$(sed -n 's/.*as root, run: \(.*\) (root.*/\1/p' <<<"$out")"
  case "$row" in
    tmpfs-mode) [ "$advice" = "chmod 755 $folder" ] || kv_fail "$row: the advice is \"$advice\"" ;;
    other-owner) [ "$advice" = "chown root:root $folder" ] || kv_fail "$row: the advice is \"$advice\"" ;;
  esac
  echo "$row: $out"
  # Done as printed (each command of the advice, as the user would type it).
  bash -c "$advice" || kv_fail "$row: the advice failed: $advice"
  out="$(/usr/bin/perl "$src/scripts/setup-lock.pl" "$folder/setup.lock" 5 /bin/echo taken 2>&1)" ||
    kv_fail "$row: after the advice the lock was still refused: $out"
  [ "$out" = taken ] || kv_fail "$row: $out"
done
echo "each folder's advice, done as printed, made the lock's folder root's alone"
