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
kv_processes_of() {
  local exe
  for p in /proc/[0-9]*; do
    exe="$(readlink "$p/exe" 2>/dev/null)" || continue
    case "$exe" in "$1"/*) echo "${p#/proc/} $exe" ;; esac
  done
}

kv_fail() { echo "FAILED: $*" >&2; exit 1; }
