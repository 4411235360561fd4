#!/usr/bin/env bash
# Builds the Debian package of the system, kestrevane_VERSION_ARCH.deb: the
# programs installed by `cmake --install` with the prefix /usr (see
# packaging/install.cmake for where everything goes), stripped, with the
# package's maintainer scripts from packaging/debian/ and its dependencies
# found by dpkg-shlibdeps. Prints the package's path.
#
#   scripts/package.sh                  builds what the package holds into build/,
#                                       then packages it into build/
#   scripts/package.sh --build DIR      packages what DIR already holds, built
#                                       (nothing is set up or built)
#   scripts/package.sh --out DIR        writes the package into DIR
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
pkg="$stage/root"

DESTDIR="$pkg" cmake --install "$build" --prefix /usr >/dev/null
lib="$pkg/usr/lib/kestrevane"
for f in kestrevane sprocklet scmd scmd-daemon kestrevane-ui apps/services.app; do
  [ -f "$lib/$f" ] || { echo "package.sh: $build holds no $f: build it first" >&2; exit 1; }
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$lib/$f"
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

# What Debian wants beside the files: the copyright (ours, then the icon
# theme's whose icons the desktop application carries) and the changelog.
doc="$pkg/usr/share/doc/kestrevane"
mkdir -p "$doc"
{
  cat packaging/debian/copyright
  if [ -f /usr/share/doc/adwaita-icon-theme/copyright ]; then
    printf '\nThe icons of the desktop application taken from the Adwaita icon theme:\n\n'
    cat /usr/share/doc/adwaita-icon-theme/copyright
  fi
} > "$doc/copyright"
when="$(git log -1 --format=%aD 2>/dev/null || date -R)"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$when/" packaging/debian/changelog | gzip -9n > "$doc/changelog.gz"
gzip -9n "$pkg"/usr/share/man/man*/*
install -D -m 0644 packaging/debian/lintian-overrides "$pkg/usr/share/lintian/overrides/kestrevane"

# The control files. The libraries the programs load only when they first
# need them (the registry's SQLite, PAM, and for some features Kerberos,
# LDAP, curl, X11 and the accessibility bus) are named in the control file
# itself, as dpkg-shlibdeps cannot see them.
mkdir -p "$pkg/DEBIAN"
cp packaging/debian/preinst packaging/debian/postinst packaging/debian/prerm packaging/debian/postrm "$pkg/DEBIAN/"
mkdir -p "$stage/shlibs/debian"
printf 'Source: kestrevane\n\nPackage: kestrevane\nArchitecture: any\n' > "$stage/shlibs/debian/control"
depends="$(cd "$stage/shlibs" && dpkg-shlibdeps -O -e"$lib/kestrevane" -e"$lib/sprocklet" -e"$lib/scmd-daemon" \
  -e"$lib/kestrevane-ui" -e"$lib/apps/services.app" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')"
size="$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)"
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@DEPENDS@/$depends/" -e "s/@SIZE@/$size/" \
  packaging/debian/control > "$pkg/DEBIAN/control"
(cd "$pkg" && find . -path ./DEBIAN -prune -o -type f -print | sed 's|^\./||' | sort |
  xargs -r md5sum) > "$pkg/DEBIAN/md5sums"

# Owners and modes as Debian has them: root's, no write for others.
chmod -R u+rwX,go+rX,go-w "$pkg"
chmod 0755 "$pkg"/DEBIAN/preinst "$pkg"/DEBIAN/postinst "$pkg"/DEBIAN/prerm "$pkg"/DEBIAN/postrm
chmod 0644 "$pkg"/DEBIAN/control "$pkg"/DEBIAN/md5sums
mkdir -p "$out"
deb="$out/kestrevane_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
echo "$deb"
