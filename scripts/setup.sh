#!/usr/bin/env bash
# Installs every Debian package the build and the tests need (the lists in
# scripts/packages/*.txt, one per area; '#' starts a comment) and the files the
# system needs on the host. Idempotent; runs apt-get as root or through sudo.
set -euo pipefail
cd "$(dirname "$0")"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

mapfile -t PACKAGES < <(cat packages/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)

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

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Wait for another package manager run instead of failing at once.
  lock=(-o DPkg::Lock::Timeout=600)
  $SUDO apt-get "${lock[@]}" update -qq
  $SUDO apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

# Host files of each area (scripts/setup.d/*.sh), run in name order.
for f in setup.d/*.sh; do
  [ -e "$f" ] || continue
  SUDO="$SUDO" bash "$f"
done
