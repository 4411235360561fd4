#!/usr/bin/env bash
# Builds the Debian packages of the system from the programs installed by
# `cmake --install` with the prefix /usr (see packaging/install.cmake for
# where everything goes), stripped, with their dependencies found by
# dpkg-shlibdeps:
#   kestrevane_VERSION_ARCH.deb     what a server host installs: the runner,
#                                   the service manager, the central server and
#                                   its pages, with the maintainer scripts of
#                                   packaging/debian/; no desktop library
#   kestrevane-ui_VERSION_ARCH.deb  the desktop application, which depends on
#                                   kestrevane of the same version
# Prints the two packages' paths, one a line, the server's first.
#
#   scripts/package.sh                  builds what the packages hold into build/,
#                                       then packages it into build/
#   scripts/package.sh --build DIR      packages what DIR already holds, built
#                                       (nothing is set up or built)
#   scripts/package.sh --out DIR        writes the packages into DIR
set -euo pipefail
cd "$(dirname "$0")/.."
TOP="$PWD"
build=""
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$(realpath "$2")"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    *) echo "usage: scripts/package.sh [--build DIR] [--out DIR]" >&2; exit 2 ;;
  esac
done
if [ -z "$build" ]; then
  scripts/setup.sh --package
  scripts/build.sh kestrevane sprocklet scmd scmd-daemon kestrevane-ui services_app
  build="$TOP/build"
fi
out="$(realpath "${out:-$build}")"

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
arch="$(dpkg --print-architecture)"
[ -n "$version" ] || { echo "package.sh: $build is not a configured build folder" >&2; exit 1; }
stage="$(mktemp -d "${TMPDIR:-/tmp}/kv-package-XXXXXX")"
trap 'rm -rf "$stage"' EXIT
pkg="$stage/kestrevane"
ui="$stage/kestrevane-ui"

DESTDIR="$pkg" cmake --install "$build" --prefix /usr >/dev/null
lib="$pkg/usr/lib/kestrevane"
for f in kestrevane sprocklet scmd scmd-daemon kestrevane-ui apps/services.app; do
  [ -f "$lib/$f" ] || { echo "package.sh: $build holds no $f: build it first" >&2; exit 1; }
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$lib/$f"
done

# The desktop application goes into a package of its own, so that a server
# host gets no Qt, GTK or other desktop library.
for f in usr/lib/kestrevane/kestrevane-ui usr/bin/kestrevane-ui usr/share/man/man1/kestrevane-ui.1; do
  mkdir -p "$ui/$(dirname "$f")"
  mv "$pkg/$f" "$ui/$f"
done

# The host files the programs need are made by the post-installation step
# from the package's copies in /usr/share/kestrevane, and only when they are
# not there (a PAM service or a state root that was on the host before the
# package is used as it is, and left by a purge): the package itself holds
# nothing under /etc or /var.
share="$pkg/usr/share/kestrevane"
mkdir -p "$share"
mv "$pkg/etc/pam.d/kestrevane" "$share/kestrevane.pam"
mv "$pkg/etc/kestrevane/Sprocklet.cfg" "$share/Sprocklet.cfg"
rm -rf "$pkg/etc" "$pkg/var"

# What Debian wants beside the files of each package: the copyright (ours;
# the desktop application's with the icon theme's whose icons it carries),
# the changelog and the manual pages compressed.
when="$(git log -1 --format=%aD 2>/dev/null || date -R)"
for name in kestrevane kestrevane-ui; do
  root="$stage/$name"
  doc="$root/usr/share/doc/$name"
  mkdir -p "$doc"
  {
    cat packaging/debian/copyright
    if [ "$name" = kestrevane-ui ] && [ -f /usr/share/doc/adwaita-icon-theme/copyright ]; then
      printf '\nThe icons of the desktop application taken from the Adwaita icon theme:\n\n'
      cat /usr/share/doc/adwaita-icon-theme/copyright
    fi
  } > "$doc/copyright"
  sed -e "s/^kestrevane /$name /" -e "s/@VERSION@/$version/" -e "s/@DATE@/$when/" packaging/debian/changelog |
    gzip -9n > "$doc/changelog.gz"
  gzip -9n "$root"/usr/share/man/man*/*
done
install -D -m 0644 packaging/debian/lintian-overrides "$pkg/usr/share/lintian/overrides/kestrevane"

# The libraries each package's programs link, as dpkg-shlibdeps finds them.
# Those the programs load only when they first need them (the registry's
# SQLite, PAM, and for some features Kerberos, LDAP, curl, X11 and the
# accessibility bus) are named in the control file itself, as dpkg-shlibdeps
# cannot see them.
shlibdeps() {
  local dir="$stage/shlibs-$1" arg args=()
  shift
  mkdir -p "$dir/debian"
  printf 'Source: kestrevane\n\nPackage: kestrevane\nArchitecture: any\n' > "$dir/debian/control"
  for arg in "$@"; do args+=("-e$arg"); done
  (cd "$dir" && dpkg-shlibdeps -O "${args[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
}
# control TEMPLATE ROOT DEPENDS: the package's control file and md5sums.
control() {
  local size
  size="$(du -sk --exclude=DEBIAN "$2" | cut -f1)"
  mkdir -p "$2/DEBIAN"
  sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@DEPENDS@/$3/" -e "s/@SIZE@/$size/" \
    "$1" > "$2/DEBIAN/control"
  (cd "$2" && find . -path ./DEBIAN -prune -o -type f -print | sed 's|^\./||' | sort |
    xargs -r md5sum) > "$2/DEBIAN/md5sums"
}
mkdir -p "$pkg/DEBIAN"
cp packaging/debian/preinst packaging/debian/postinst packaging/debian/prerm packaging/debian/postrm "$pkg/DEBIAN/"
control packaging/debian/control "$pkg" \
  "$(shlibdeps kestrevane "$lib/kestrevane" "$lib/sprocklet" "$lib/scmd-daemon" "$lib/apps/services.app")"
control packaging/debian/kestrevane-ui.control "$ui" "$(shlibdeps kestrevane-ui "$ui/usr/lib/kestrevane/kestrevane-ui")"

# Owners and modes as Debian has them: root's, no write for others.
mkdir -p "$out"
for name in kestrevane kestrevane-ui; do
  root="$stage/$name"
  chmod -R u+rwX,go+rX,go-w "$root"
  chmod 0644 "$root"/DEBIAN/control "$root"/DEBIAN/md5sums
  if [ "$name" = kestrevane ]; then
    chmod 0755 "$root"/DEBIAN/preinst "$root"/DEBIAN/postinst "$root"/DEBIAN/prerm "$root"/DEBIAN/postrm
  fi
  deb="$out/${name}_${version}_${arch}.deb"
  dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
  echo "$deb"
done
