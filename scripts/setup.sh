#!/usr/bin/env bash
# Installs the Debian packages a task needs and the files the system needs on
# the host. Idempotent; runs apt-get as root or through sudo.
#
#   scripts/setup.sh              the main job: what scripts/run.sh builds and
#                                 runs (scripts/packages/main/)
#   scripts/setup.sh --desktop    and the desktop application (desktop/)
#   scripts/setup.sh --package    and what scripts/package.sh needs (package/,
#                                 the desktop application included)
#   scripts/setup.sh --tests      everything: the tests, the benchmarks,
#                                 fuzzing and the browser besides (tests/)
#
# Each list is a folder of scripts/packages/ with a file per area ('#'
# starts a comment).
#
# No service of the host is started, stopped or changed. Some packages start
# a service of their own when they are installed (slapd, krb5-kdc,
# krb5-admin-server, nginx and supervisor among the tests' packages): for the
# length of the apt-get call a policy-rc.d that forbids every start and stop
# ("exit 101", the Debian way) stands at /usr/sbin/policy-rc.d, so none
# starts; one that was there before is set aside and put back after. The
# tests run their own instances of those programs on configurations and ports
# of their own.
set -euo pipefail
cd "$(dirname "$0")"

groups=(main)
for arg in "$@"; do
  case "$arg" in
    --desktop) groups+=(desktop) ;;
    --package) groups+=(desktop package) ;;
    --tests) groups=(main desktop package tests) ;;
    *) echo "usage: scripts/setup.sh [--desktop | --package | --tests]" >&2; exit 2 ;;
  esac
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

lists=()
for g in "${groups[@]}"; do lists+=(packages/"$g"/*.txt); done
mapfile -t PACKAGES < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)

# One query for all of them: dpkg reads its database once (a query per
# package took 20 s on a loaded machine). A package is there only when
# installed; unknown names are simply not listed.
declare -A INSTALLED=()
while IFS=$'\t' read -r name status; do
  if [ "$status" = "install ok installed" ]; then INSTALLED["$name"]=1; fi
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  if [ -z "${INSTALLED[$p]:-}" ]; then
    missing+=("$p")
  fi
done

# apt-get with no service started or stopped by the packages' scripts
# (setup-apt.sh, as root). One set-up at a time changes the policy and
# installs: the lock is a file in /run, root's alone, opened without following
# links (setup-lock.pl); a second set-up says which process holds it and waits
# for it, at most ten minutes, as for dpkg's own lock.
apt_without_services() {
  $SUDO /usr/bin/perl "$PWD/setup-lock.pl" /run/kestrevane-setup.lock 600 /bin/bash "$PWD/setup-apt.sh" "$@"
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  # Wait for another package manager run instead of failing at once.
  lock=(-o DPkg::Lock::Timeout=600)
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get "${lock[@]}" update -qq
  apt_without_services "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

# Host files of each area (scripts/setup.d/*.sh), run in name order.
for f in setup.d/*.sh; do
  [ -e "$f" ] || continue
  SUDO="$SUDO" bash "$f"
done
