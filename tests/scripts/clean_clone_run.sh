#!/usr/bin/env bash
# scripts/run.sh on a clean copy of the tree, as a new administrator runs it
# on a machine of their own, in a throw-away root (kv_throwaway_root: this
# machine's files, services and ports are never touched):
#   - apt-get, dpkg-query, systemctl, update-rc.d, invoke-rc.d, service and
#     deb-systemd-invoke are shims first on the PATH that record their
#     arguments and do nothing; dpkg-query finds no package installed, so
#     the set-up asks apt-get for every package it would install on a new
#     machine: those of scripts/packages/main/ and none of the tests';
#   - while apt-get installs, /usr/sbin/policy-rc.d forbids every service
#     start (101), and afterwards the policy that was there before is back;
#   - no script touches a service: no call of systemctl, update-rc.d,
#     invoke-rc.d, service or deb-systemd-invoke;
#   - the build asks for the main job's four targets only (cmake is a shim
#     that puts this build's programs in place, so nothing is compiled or
#     configured: the main job's configure and build on a machine without
#     the optional packages is scripts/check-optional-parts.sh's);
#   - the server and the example service run, the pages ask for a logon;
#   - an nginx of the test's own, standing for the host's web server, answers
#     before and after, the same process;
#   - the clone lies in a folder other accounts cannot enter (as a checkout
#     in root's home).
#   clean_clone_run.sh SOURCE_TREE BIN_FOLDER
set -euo pipefail
src="$1"
bin="$2"
. "$src/tests/scripts/lib.sh"
if ! why="$(kv_throwaway_root_possible)"; then kv_skip "$why"; fi

tmp="$(kv_tempdir clean)"
nginx_pid=""
finish() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap finish EXIT

# --- the host's web server: an nginx of the test's own on a free port ---------------
web="$tmp/nginx"
mkdir -p "$web/www"
echo "the host's own site" > "$web/www/index.html"
nginx_port="$(kv_free_port)"
cat > "$web/nginx.conf" <<CONF
daemon off;
user root root;
pid $web/nginx.pid;
error_log $web/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $web;
  server { listen 127.0.0.1:$nginx_port; root $web/www; }
}
CONF
/usr/sbin/nginx -e "$web/error.log" -p "$web" -c "$web/nginx.conf" &
nginx_pid=$!
site() { curl -s --max-time 5 "http://127.0.0.1:$nginx_port/"; }
kv_wait 100 sh -c "curl -s --max-time 5 http://127.0.0.1:$nginx_port/ | grep -q 'own site'" ||
  kv_fail "the host's nginx did not answer: $(cat "$web/error.log")"

# --- a clean copy of the tree: its tracked files and those not committed yet --------
clone="$tmp/clone"
mkdir -p "$clone"
(cd "$src" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$clone")
# It lies where other accounts cannot enter, as a checkout in root's home
# (mode 0700) does: the main job runs from there too.
chmod 0700 "$tmp"
if setpriv --reuid=65534 --regid=65534 --clear-groups test -r "$clone/scripts/run.sh"; then
  kv_fail "other accounts can read the clone"
fi

# --- the shims ------------------------------------------------------------------------
shims="$tmp/shims"
out_dir="$tmp/root/out"
mkdir -p "$out_dir"
log="$out_dir/calls.log"
mkdir -p "$shims"
: > "$log"
for tool in systemctl update-rc.d invoke-rc.d service deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >> %s\nexit 0\n' "$tool" "$log" > "$shims/$tool"
done
# Nothing installed yet.
printf '#!/bin/sh\necho "dpkg-query $*" >> %s\nexit 1\n' "$log" > "$shims/dpkg-query"
# apt-get records its call and what the policy answers meanwhile.
cat > "$shims/apt-get" <<SHIM
#!/bin/sh
echo "apt-get \$*" >> $log
case " \$* " in *" install "*)
  if [ -x /usr/sbin/policy-rc.d ]; then /usr/sbin/policy-rc.d nginx start; echo "policy answers \$?" >> $log
  else echo "policy answers none" >> $log; fi ;;
esac
exit 0
SHIM
# cmake: the configure step makes the folder; the build step records its
# targets and puts this build's programs there.
cat > "$shims/cmake" <<SHIM
#!/bin/sh
echo "cmake \$*" >> $log
case "\$1" in --build)
  mkdir -p build/bin/apps
  cp -a "$bin/scmd" "$bin/scmd-daemon" "$bin/kestrevane" "$bin/sprocklet" build/bin/
  cp -a "$bin/apps/services.app" "$bin/apps/resources" build/bin/apps/ ;;
*) mkdir -p build ;;
esac
SHIM
chmod +x "$shims"/*

# --- run.sh in the throw-away root ------------------------------------------------------
policy_before="$(cat /usr/sbin/policy-rc.d 2>/dev/null || echo none)"
cat > "$tmp/inside.sh" <<INSIDE
set -u
cd "$clone"
policy_before="\$(cat /usr/sbin/policy-rc.d 2>/dev/null || echo none)"
PATH="$shims:\$PATH" scripts/run.sh > "$out_dir/run.out" 2>&1
echo "run.sh: \$?" > "$out_dir/inside.out"
[ "\$(cat /usr/sbin/policy-rc.d 2>/dev/null || echo none)" = "\$policy_before" ] && echo "policy: back" >> "$out_dir/inside.out"
[ -f /etc/pam.d/kestrevane ] && echo "pam: there" >> "$out_dir/inside.out"
export KESTREVANE_ROOT="$clone/run/root"
echo "server: \$(build/bin/scmd query SPKVS | awk '{print \$2}')" >> "$out_dir/inside.out"
echo "example: \$(build/bin/scmd query kestrevane-example | awk '{print \$2}')" >> "$out_dir/inside.out"
echo "pages: \$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 --cacert build/bin/kestrevane.crt https://127.0.0.1:1020/services/)" >> "$out_dir/inside.out"
PATH="$shims:\$PATH" scripts/stop.sh >> "$out_dir/run.out" 2>&1
INSIDE
kv_throwaway_root "$tmp/root" /bin/bash "$tmp/inside.sh" || kv_fail "the throw-away root failed"
out="$(cat "$out_dir/inside.out" 2>/dev/null || true)"
echo "$out"
grep -qx "run.sh: 0" <<<"$out" || kv_fail "run.sh failed: $(cat "$out_dir/run.out")"

# --- what the scripts did ---------------------------------------------------------------
echo "== calls"; cat "$log"
main="$(cat "$src"/scripts/packages/main/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)"
installed="$(grep '^apt-get .* install ' "$log" | sed 's/.*--no-install-recommends //' | tr ' ' '\n' | grep -v '^$' | sort -u)"
[ -n "$installed" ] || kv_fail "apt-get was not asked to install anything"
[ "$installed" = "$main" ] || kv_fail "installed other than the main job's packages: $(diff <(echo "$main") <(echo "$installed"))"
for p in chromium slapd krb5-kdc nginx-light supervisor clang-16 libgtest-dev qt6-base-dev xvfb; do
  if grep -qx "$p" <<<"$installed"; then kv_fail "run.sh installs $p"; fi
done
grep -qx "policy answers 101" "$log" || kv_fail "services could start during the install: $(grep policy "$log")"
if grep -E '^(systemctl|update-rc.d|invoke-rc.d|service|deb-systemd-invoke) ' "$log"; then
  kv_fail "a script touched a service"
fi
targets="$(grep '^cmake --build' "$log" | sed 's/.*--target //')"
[ "$targets" = "scmd kestrevane sprocklet services_app" ] || kv_fail "built: $targets"
grep -qx "policy: back" <<<"$out" || kv_fail "the policy that was there before is not back"
grep -qx "pam: there" <<<"$out" || kv_fail "no PAM service"
grep -qx "server: running" <<<"$out" && grep -qx "example: running" <<<"$out" || kv_fail "not running: $out"
grep -qx "pages: 401" <<<"$out" || kv_fail "the pages: $out"

# --- this machine -----------------------------------------------------------------------
[ "$(cat /usr/sbin/policy-rc.d 2>/dev/null || echo none)" = "$policy_before" ] || kv_fail "this machine's policy-rc.d changed"
kill -0 "$nginx_pid" 2>/dev/null || kv_fail "the host's nginx is gone"
site | grep -q "own site" || kv_fail "the host's nginx does not answer after run.sh"
echo ok
