#!/usr/bin/env bash
# Installs the PAM service that password logons use (packaging/kestrevane.pam:
# local accounts through pam_unix, no empty passwords).
set -euo pipefail
SUDO="${SUDO:-}"
$SUDO install -m 0644 -o root -g root "$(dirname "$0")/../../packaging/kestrevane.pam" /etc/pam.d/kestrevane
