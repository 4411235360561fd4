#!/usr/bin/env bash
# A checkout configured in one folder, then moved with its build/ folder:
# scripts/build.sh configures it afresh instead of failing on CMake's cache
# of the old folder. Only a target without compiling (the pages) is built.
#   moved_build.sh SOURCE_TREE
set -euo pipefail
src="$1"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/kv-moved-XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/first"
# The tracked files and those not yet committed, without any build output.
(cd "$src" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$tmp/first")
(cd "$tmp/first" && cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null)
mv "$tmp/first" "$tmp/moved"
# CMake itself refuses the moved cache...
if (cd "$tmp/moved" && cmake -S . -B build >/dev/null 2>"$tmp/raw.err"); then
  echo "FAILED: CMake took a cache made for another folder"; exit 1
fi
grep -q "CMakeCache.txt" "$tmp/raw.err" || { echo "FAILED: CMake's error: $(cat "$tmp/raw.err")"; exit 1; }
# ...the script configures afresh and builds.
out="$("$tmp/moved/scripts/build.sh" webapp_pages 2>&1)" || { echo "FAILED: build.sh: $out"; exit 1; }
grep -q "configuring it afresh" <<<"$out" || { echo "FAILED: no notice of the fresh configure: $out"; exit 1; }
grep -q "^CMAKE_HOME_DIRECTORY:INTERNAL=$tmp/moved\$" "$tmp/moved/build/CMakeCache.txt" ||
  { echo "FAILED: the cache names another folder"; exit 1; }
[ -f "$tmp/moved/build/bin/apps/resources/www/en-us/index.html" ] || { echo "FAILED: no pages built"; exit 1; }
# A second run finds its own cache and says nothing of it.
out="$("$tmp/moved/scripts/build.sh" webapp_pages 2>&1)"
if grep -q "afresh" <<<"$out"; then echo "FAILED: configured afresh twice"; exit 1; fi
echo ok
