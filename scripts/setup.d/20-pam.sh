#!/usr/bin/env bash
# Installs the PAM service that password logons use: local accounts through
# pam_unix, no empty passwords.
set -euo pipefail
SUDO="${SUDO:-}"
tmp=$(mktemp)
cat > "$tmp" <<'PAM'
# Password logons of Kestrevane: local accounts, no empty passwords.
auth     required pam_unix.so
account  required pam_unix.so
PAM
$SUDO install -m 0644 -o root -g root "$tmp" /etc/pam.d/kestrevane
rm -f "$tmp"
