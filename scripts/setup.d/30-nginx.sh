#!/usr/bin/env bash
# nginx is installed for the web benchmark only, which runs it on its own
# configuration and a free loopback port. The system's nginx service that the
# package sets up is kept from starting at boot, and stopped if the package
# started it.
set -euo pipefail
SUDO="${SUDO:-}"
[ -x /usr/sbin/nginx ] || exit 0
if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
  $SUDO systemctl disable --now nginx >/dev/null 2>&1 || true
else
  $SUDO update-rc.d nginx disable >/dev/null 2>&1 || true
  if [ -s /run/nginx.pid ]; then $SUDO /etc/init.d/nginx stop >/dev/null 2>&1 || true; fi
fi
