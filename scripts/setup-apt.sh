#!/usr/bin/env bash
# apt-get ARGS... as scripts/setup.sh runs it, as root and under its lock
# (setup-lock.pl): no service started or stopped by the packages' scripts.
# For the length of the call a policy-rc.d that forbids every start and stop
# ("exit 101", the Debian way) stands at /usr/sbin/policy-rc.d; one that was
# there before is set aside and put back after, also when the call is
# interrupted, and one that a killed run left set aside goes back first.
set -euo pipefail
policy=/usr/sbin/policy-rc.d
saved=/usr/sbin/policy-rc.d.kestrevane-setup
status=0
restore_policy() {
  rm -f "$policy"
  if [ -e "$saved" ] || [ -L "$saved" ]; then mv -f "$saved" "$policy"; fi
}
if [ -e "$saved" ] || [ -L "$saved" ]; then restore_policy; fi
if [ -e "$policy" ] || [ -L "$policy" ]; then mv -f "$policy" "$saved"; fi
trap 'restore_policy' EXIT
trap 'restore_policy; exit 130' INT TERM
printf '#!/bin/sh\n# Kestrevane scripts/setup.sh: no service starts or stops while it installs packages.\nexit 101\n' > "$policy"
chmod 0755 "$policy"
DEBIAN_FRONTEND=noninteractive apt-get "$@" || status=$?
restore_policy
trap - EXIT INT TERM
exit "$status"
