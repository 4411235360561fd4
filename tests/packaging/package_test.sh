#!/usr/bin/env bash
# The Debian packages as a host gets them: scripts/package.sh builds them
# from the programs already built, they are unpacked into a temporary folder
# (dpkg-deb -x, nothing installed on this machine), their layout, links, unit
# and control files are checked, and the unpacked programs run on a temporary
# state root through the README's "Install on a real host" steps: the central
# server installed as the package's post-install step installs it (off),
# turned on, serving HTTPS with the certificate it made, a runner service
# reporting to it, and every file they write landing where the links send it.
# The server's package (kestrevane) depends on no desktop library, not even
# through what its dependencies bring; the desktop application's package
# (kestrevane-ui) holds it alone and depends on the server's of the same
# version. Last, lintian finds no error in either package.
#   package_test.sh SOURCE_TREE BUILD_FOLDER
set -euo pipefail
# (grep -q ends at its first match and the command before it may then die
# of SIGPIPE, which pipefail reports: a grep after a pipe reads it all.)
src="$1"
build="$2"
. "$src/tests/scripts/lib.sh"

tmp="$(kv_tempdir package)"
pkg="$tmp/pkg"
lib="$pkg/usr/lib/kestrevane"
root="$tmp/root"
scmd_pid=""
admin=""
finish() {
  if [ -n "$admin" ]; then userdel "$admin" 2>/dev/null || true; fi
  if [ -n "$scmd_pid" ]; then
    kill -TERM "$scmd_pid" 2>/dev/null || true
    kv_wait 300 sh -c "! kill -0 $scmd_pid 2>/dev/null" || kill -KILL "$scmd_pid" 2>/dev/null || true
  fi
  kv_processes_of "$lib" | while read -r pid _; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap finish EXIT

# --- the README's steps -------------------------------------------------------
# The commands of the first indented block under "## Install on a real host".
steps="$(awk '/^## Install on a real host/ {on=1; next} on && /^## / {exit}
              on && /^    / {block=1; sub(/^    /, ""); print; next}
              on && block && !/^    / && NF {exit}' "$src/README.md")"
[ -n "$steps" ] || kv_fail "README.md has no steps under 'Install on a real host'"

# --- 1. the package -------------------------------------------------------------
package_step() {
  local made
  made="$("$src/scripts/package.sh" --build "$build" --out "$tmp")" || kv_fail "package.sh failed"
  { read -r deb; read -r ui_deb; } <<<"$made"
  [ -f "$deb" ] && [ -f "$ui_deb" ] || kv_fail "package.sh made no two packages: $made"
  version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
  [ "$(basename "$deb")" = "kestrevane_${version}_$(dpkg --print-architecture).deb" ] || kv_fail "the server's package is $deb"
  [ "$(basename "$ui_deb")" = "kestrevane-ui_${version}_$(dpkg --print-architecture).deb" ] || kv_fail "the desktop package is $ui_deb"
}

# --- 2. its layout ----------------------------------------------------------------
check_layout() {
  mkdir -p "$pkg"
  dpkg-deb -x "$deb" "$pkg"
  [ "$(dpkg-deb -f "$deb" Package)" = kestrevane ] || kv_fail "wrong package name"
  if dpkg-deb -c "$deb" | awk '{print $2}' | grep -v '^root/root$' >/dev/null; then
    kv_fail "files not owned by root: $(dpkg-deb -c "$deb" | grep -v root/root | head -3)"
  fi
  local path
  for path in kestrevane sprocklet scmd scmd-daemon; do
    [ -f "$lib/$path" ] && [ -x "$lib/$path" ] || kv_fail "no program usr/lib/kestrevane/$path"
  done
  if dpkg-deb -c "$deb" | grep kestrevane-ui >/dev/null; then kv_fail "the server's package holds the desktop application"; fi
  [ -f "$lib/apps/services.app" ] || kv_fail "no web plug-in"
  [ -f "$lib/apps/resources/www/en-us/index.html" ] || kv_fail "no pages"
  # Every link: what it is, and where it points.
  local row name target
  for row in \
      "usr/bin/sprocklet ../lib/kestrevane/sprocklet" \
      "usr/bin/scmd ../lib/kestrevane/scmd" \
      "usr/lib/kestrevane/Kestrevane.cfg /etc/kestrevane/Kestrevane.cfg" \
      "usr/lib/kestrevane/ssl.pem /etc/kestrevane/ssl.pem" \
      "usr/lib/kestrevane/kestrevane.crt /etc/kestrevane/kestrevane.crt" \
      "usr/lib/kestrevane/Sprocklet.cfg /etc/kestrevane/Sprocklet.cfg" \
      "usr/lib/kestrevane/Logs /var/log/kestrevane" \
      "usr/lib/kestrevane/Users /var/lib/kestrevane/users"; do
    read -r name target <<<"$row"
    [ -L "$pkg/$name" ] || kv_fail "$name is not a link"
    [ "$(readlink "$pkg/$name")" = "$target" ] || kv_fail "$name points to $(readlink "$pkg/$name"), not $target"
  done
  # Nothing under /etc or /var: the post-installation step makes the host
  # files from the package's copies, only where they are not there yet.
  for path in etc var; do
    [ ! -e "$pkg/$path" ] || kv_fail "the package holds /$path: $(cd "$pkg" && find "$path" | head -5)"
  done
  if dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -x './conffiles' >/dev/null; then kv_fail "the package has conffiles"; fi
  cmp -s "$pkg/usr/share/kestrevane/kestrevane.pam" "$src/packaging/kestrevane.pam" || kv_fail "another PAM service"
  cmp -s "$pkg/usr/share/kestrevane/Sprocklet.cfg" "$src/packaging/Sprocklet.cfg" || kv_fail "other runners' settings"
  # The administrator's reference.
  local source
  for row in "definitions.md docs/definitions.md" "running.md docs/running.md" "examples/example.xml examples/example.xml"; do
    read -r path source <<<"$row"
    cmp -s "$pkg/usr/share/doc/kestrevane/$path" "$src/$source" || kv_fail "no usr/share/doc/kestrevane/$path"
  done
  # The unit starts what the package installs.
  local unit="$pkg/lib/systemd/system/kestrevane-scmd.service"
  [ -f "$unit" ] || kv_fail "no unit"
  local exec; exec="$(sed -n 's/^ExecStart=//p' "$unit")"
  [ "$exec" = /usr/lib/kestrevane/scmd-daemon ] || kv_fail "the unit's ExecStart is '$exec'"
  [ -x "$pkg$exec" ] || kv_fail "the unit's ExecStart names nothing the package installs"
  grep -q '^Environment=KESTREVANE_ROOT=/var/lib/kestrevane$' "$unit" || kv_fail "the unit's state root"
  # The post-install step installs the server turned off.
  dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst | grep '"$LIB/kestrevane" --install-disabled' >/dev/null ||
    kv_fail "the post-install step does not install the server turned off"
}

# --- 2b. the dependencies, as dpkg-deb reads them -----------------------------------
# What brings a desktop: Qt, GTK and GDK, X11 and its extensions, XCB, the
# accessibility bus, GL and Mesa, Wayland, DRM, the drawing and font stacks,
# icon themes.
DESKTOP='^(libqt|qt[56]-|libgtk|libgdk|gir1\.2-|libx11|libxcb|libxext|libxtst|libxres|libxi[0-9]|libxrender|libxrandr|libxfixes|libxkb|x11-|xkb-data|libatspi|libatk|at-spi2|libgl[0-9x]|libegl|libgles|mesa-|libgbm|libwayland|libdrm|libcairo|libpango|libharfbuzz|libfontconfig|libfreetype|adwaita-icon-theme|hicolor-icon-theme)'
# The package names of control fields (alternatives and versions dropped).
names() { tr ',|' '\n\n' | sed -e 's/(.*)//' -e 's/:any//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u; }
check_dependencies() {
  local field wanted closure desktop
  # The server's package: what it depends on and recommends (apt installs
  # both), and all that those bring in turn (this machine's package lists).
  wanted="$(for field in Pre-Depends Depends Recommends; do dpkg-deb -f "$deb" "$field"; done | names)"
  grep -qx libc6 <<<"$wanted" || kv_fail "no dependencies found: $(dpkg-deb -f "$deb" Depends)"
  desktop="$(grep -E "$DESKTOP" <<<"$wanted" || true)"
  [ -z "$desktop" ] || kv_fail "the server's package depends on desktop libraries: $desktop"
  if apt-cache show libc6 >/dev/null 2>&1; then
    # shellcheck disable=SC2046
    closure="$(apt-cache depends --recurse --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances \
      $wanted 2>/dev/null | grep -v '^[[:space:]<]' | sort -u)"
    desktop="$(grep -E "$DESKTOP" <<<"$closure" || true)"
    [ -z "$desktop" ] || kv_fail "what the server's package brings includes desktop libraries: $(echo $desktop)"
    echo "the server's package brings at most $(wc -l <<<"$closure") packages, none of a desktop"
  else
    echo "no package lists here: what the dependencies bring is not checked"
  fi
  # The desktop application's package: its program, and the server's
  # package of the very same version.
  [ "$(dpkg-deb -f "$ui_deb" Package)" = kestrevane-ui ] || kv_fail "the desktop package is $(dpkg-deb -f "$ui_deb" Package)"
  dpkg-deb -f "$ui_deb" Depends | tr ',' '\n' | sed 's/^ *//' | grep -x "kestrevane (= $version)" >/dev/null ||
    kv_fail "kestrevane-ui does not depend on kestrevane (= $version): $(dpkg-deb -f "$ui_deb" Depends)"
  dpkg-deb -f "$ui_deb" Depends | names | grep '^libqt6widgets' >/dev/null || kv_fail "kestrevane-ui needs no Qt: $(dpkg-deb -f "$ui_deb" Depends)"
  local ui="$tmp/ui"
  mkdir -p "$ui"
  dpkg-deb -x "$ui_deb" "$ui"
  [ -x "$ui/usr/lib/kestrevane/kestrevane-ui" ] || kv_fail "no usr/lib/kestrevane/kestrevane-ui"
  [ "$(readlink "$ui/usr/bin/kestrevane-ui")" = ../lib/kestrevane/kestrevane-ui ] || kv_fail "no link usr/bin/kestrevane-ui"
  [ -s "$ui/usr/share/man/man1/kestrevane-ui.1.gz" ] || kv_fail "no manual page of kestrevane-ui"
  [ -s "$ui/usr/share/doc/kestrevane-ui/copyright" ] || kv_fail "no copyright of kestrevane-ui"
  local extra
  extra="$(cd "$ui" && find . -type f -o -type l | grep -v -e '^./usr/lib/kestrevane/kestrevane-ui$' -e '^./usr/bin/kestrevane-ui$' \
    -e '^./usr/share/man/man1/kestrevane-ui.1.gz$' -e '^./usr/share/doc/kestrevane-ui/' || true)"
  [ -z "$extra" ] || kv_fail "kestrevane-ui holds more than the desktop application: $extra"
}

# --- 3. the unpacked programs on a temporary state root ---------------------------
# What points at this machine's /etc, /var/log and /var/lib points into the
# unpacked tree instead, so nothing of this machine is touched.
relocate() {
  local link target
  # The host files the post-installation step makes.
  mkdir -p "$pkg/etc/kestrevane" "$pkg/var/log/kestrevane" "$pkg/var/lib/kestrevane/users"
  cp "$pkg/usr/share/kestrevane/Sprocklet.cfg" "$pkg/etc/kestrevane/Sprocklet.cfg"
  for link in "$lib"/*; do
    [ -L "$link" ] || continue
    target="$(readlink "$link")"
    case "$target" in /*) ln -sfn "$pkg$target" "$link" ;; esac
  done
  sed -i -e "s|/etc/kestrevane/|$pkg/etc/kestrevane/|" -e "s|https://127.0.0.1:1020|https://127.0.0.1:$port|" \
    "$pkg/etc/kestrevane/Sprocklet.cfg"
  # The server on a free port, with a certificate made as it makes its own.
  kv_make_certificate "$pkg/etc/kestrevane/ssl.pem"
  kv_server_config "$pkg/etc/kestrevane/Kestrevane.cfg" "$port" "$lib/ssl.pem"
}
start_manager() {
  mkdir -p "$root"
  KESTREVANE_ROOT="$root" "$pkg/usr/bin/scmd" >"$tmp/scmd.log" 2>&1 &
  scmd_pid=$!
  kv_wait 100 sh -c "KESTREVANE_ROOT='$root' '$pkg/usr/bin/scmd' list >/dev/null 2>&1" ||
    kv_fail "scmd did not start: $(cat "$tmp/scmd.log")"
  # The package's post-install step.
  KESTREVANE_ROOT="$root" "$lib/kestrevane" --install-disabled || kv_fail "kestrevane --install-disabled failed"
  local state; state="$(KESTREVANE_ROOT="$root" "$lib/scmd" query SPKVS | awk '{print $2}')"
  [ "$state" = stopped ] || kv_fail "the server installed by the package is $state"
}

port="$(kv_free_port)"
deb=""
ui_deb=""
version=""
while IFS= read -r step; do
  echo "README step: $step"
  case "$step" in
    "scripts/package.sh") package_step ;;
    "apt install ./build/kestrevane_"*".deb") check_layout; check_dependencies; relocate; start_manager ;;
    "export KESTREVANE_ROOT=/var/lib/kestrevane") ;;
    "scmd "*)
      [ -n "$scmd_pid" ] || kv_fail "'$step' comes before the package is installed"
      # shellcheck disable=SC2086
      PATH="$pkg/usr/bin:$PATH" KESTREVANE_ROOT="$root" ${step} >"$tmp/step.out" 2>&1 ||
        kv_fail "'$step' failed: $(cat "$tmp/step.out")"
      ;;
    *) kv_fail "a README step this test does not run: '$step'" ;;
  esac
done <<<"$steps"
[ -n "$scmd_pid" ] || kv_fail "the README's steps install no package"

# --- 4. what the README's steps leave --------------------------------------------
scmd() { KESTREVANE_ROOT="$root" "$lib/scmd" "$@"; }
[ "$(scmd query SPKVS | awk '{print $2}')" = running ] || kv_fail "the server was not turned on"
answers() {
  [ -s "$pkg/etc/kestrevane/kestrevane.crt" ] &&
    curl -s -o /dev/null --max-time 5 --cacert "$pkg/etc/kestrevane/kestrevane.crt" "https://127.0.0.1:$port/"
}
kv_wait 100 answers || kv_fail "the server does not answer over HTTPS: $(tail -5 "$pkg/var/log/kestrevane/Kestrevane/Server.log" 2>&1)"
# A runner service of the package's runner, reporting to the server.
KESTREVANE_ROOT="$root" "$pkg/usr/bin/sprocklet" -i "$src/examples/example.xml" >"$tmp/install.out" 2>&1 ||
  kv_fail "sprocklet -i failed: $(cat "$tmp/install.out")"
scmd start kestrevane-example >/dev/null || kv_fail "the runner service did not start"
reported() { cat "$pkg"/var/log/kestrevane/Kestrevane/Web/*.log 2>/dev/null | grep -q "/xmlrpc/kestrevane/"; }
kv_wait 100 reported || kv_fail "no report of the runner reached the server"

# An administrator's logon keeps the preferences of a session.
admin="kvtpk$$"
password="Pk-$$-$RANDOM-x"
useradd -M -N -G sudo "$admin" || kv_fail "cannot make the user $admin"
echo "$admin:$password" | chpasswd
/usr/bin/python3 -c 'import ssl, sys, xmlrpc.client as x
c = ssl.create_default_context(cafile=sys.argv[1])
x.ServerProxy("https://127.0.0.1:%s/xmlrpc/kestrevane/" % sys.argv[2], context=c).Logon(2, sys.argv[3], sys.argv[4])' \
  "$pkg/etc/kestrevane/kestrevane.crt" "$port" "$admin" "$password" || kv_fail "the administrator's logon failed"
preferences="$pkg/var/lib/kestrevane/users/S-1-22-1-$(id -u "$admin")/Preferences.xml"
[ -s "$preferences" ] || kv_fail "no preferences in var/lib/kestrevane/users: $(find "$pkg/var/lib/kestrevane" | head)"

# Everything the programs wrote landed where the links send it; the program
# folder holds only what the package put there.
for path in etc/kestrevane/Kestrevane.cfg etc/kestrevane/kestrevane.crt \
            var/log/kestrevane/Kestrevane/Server.log var/log/kestrevane/Sprocklet/kestrevane-example.log; do
  [ -s "$pkg/$path" ] || kv_fail "nothing written to $path"
done
grep -q "<Path>services/</Path>" "$pkg/etc/kestrevane/Kestrevane.cfg" ||
  kv_fail "the server did not complete its configuration: $(cat "$pkg/etc/kestrevane/Kestrevane.cfg")"
extra="$(cd "$lib" && find . -newer "$deb" -type f | grep -v '^./apps/' || true)"
[ -z "$extra" ] || kv_fail "written into the program folder: $extra"
for link in Kestrevane.cfg ssl.pem kestrevane.crt Sprocklet.cfg Logs Users; do
  [ -L "$lib/$link" ] || kv_fail "$link beside the programs is no longer a link"
done
scmd stop kestrevane-example >/dev/null || true
scmd stop SPKVS >/dev/null || true

# --- 5. lintian ---------------------------------------------------------------------
lintian --fail-on error --tag-display-limit 0 "$deb" "$ui_deb" >"$tmp/lintian.out" 2>&1 ||
  kv_fail "lintian: $(cat "$tmp/lintian.out")"
if grep -q '^E:' "$tmp/lintian.out"; then kv_fail "lintian: $(cat "$tmp/lintian.out")"; fi
cat "$tmp/lintian.out"
echo ok
