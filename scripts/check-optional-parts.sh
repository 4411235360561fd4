#!/usr/bin/env bash
# Checks that the tree builds on machines that lack the optional packages:
# each part that needs a missing package (the desktop application: Qt 6 and
# the Adwaita icon theme; the tests: GoogleTest; libFuzzer and the sanitizer
# builds: clang; the fuzz target and the benchmark beside expat: expat) is
# left out with one line naming the package list that brings it, and
# nothing fails. A package is hidden the way the tree probes
# for it, so the configure sees what it sees on a machine without it:
#
#   Qt 6, GoogleTest,  CMAKE_DISABLE_FIND_PACKAGE_Qt6 / _GTest / _EXPAT:
#   expat              find_package() finds nothing, as without qt6-base-dev,
#                      libgtest-dev or libexpat1-dev
#   the icon theme     KV_ICON_THEME and KV_ICON_THEME_COPYRIGHT name a folder
#                      that does not exist, as without adwaita-icon-theme
#   clang              a PATH without clang-16 (every other program of the
#                      PATH linked into a folder of its own): the scripts
#                      that build with it look it up there
#
#   scripts/check-optional-parts.sh               the configure matrix
#   scripts/check-optional-parts.sh --main-build  the main job's build
#
# The configure matrix configures the tree in a temporary folder once with
# nothing hidden (this machine must have every package: a row that hides one
# it lacks proves nothing), then with each package hidden in turn, and with
# Qt 6 and GoogleTest both hidden (a machine set up for the main job alone);
# the rows run side by side. A row fails on a CMake error, on anything else
# on the standard error (warnings included) and when its lines of what is
# left out are not the expected ones. Then fuzz.sh, tsan.sh and
# thread-safety.sh, run without clang, must each refuse in one line naming
# the package list. Nothing is built and the tree is not changed.
#
# --main-build builds the main job in build/ as scripts/run.sh does
# (scripts/build.sh --main) with Qt 6 and GoogleTest hidden: it must leave
# out exactly the tests, the desktop application, the fuzz targets and the
# benchmarks, build, and compile no header of qt6-base-dev, libgtest-dev or
# libgmock-dev (those headers lie on the compiler's own search path, where
# no CMake setting hides them). scripts/test.sh runs it before its whole
# build in the same folder, which then compiles none of these objects again.
set -euo pipefail
cd "$(dirname "$0")/.."
TOP="$PWD"

fail() { echo "FAILED: $*" >&2; exit 1; }

# The left-out lines of a configure's standard error, checked against the
# expected ones (extended regular expressions, one a line, in any order);
# every other line on the standard error is a failure.
check_lines() {  # check_lines NAME ERRFILE EXPECTED...
  local name="$1" err="$2"; shift 2
  local problems="" line pattern matched
  local -a left=()
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    case "$line" in
      "Left out: "*) left+=("$line") ;;
      *) problems+="  unexpected: $line"$'\n' ;;
    esac
  done < "$err"
  for pattern in "$@"; do
    printf '%s\n' "${left[@]}" | grep -Eq -- "$pattern" || problems+="  missing: a line like /$pattern/"$'\n'
  done
  for line in "${left[@]}"; do
    matched=""
    for pattern in "$@"; do
      if grep -Eq -- "$pattern" <<<"$line"; then matched=1; fi
    done
    [ -n "$matched" ] || problems+="  not expected: $line"$'\n'
  done
  if [ -n "$problems" ]; then
    printf '%s:\n%s' "$name" "$problems" >&2
    return 1
  fi
}

# The expected lines.
DESKTOP_QT='^Left out: the desktop application: Qt 6 is not installed .*scripts/setup\.sh --desktop'
DESKTOP_ICONS='^Left out: the desktop application: the Adwaita icon theme is not installed .*scripts/setup\.sh --desktop'
TESTS_GTEST='^Left out: the tests: GoogleTest is not installed .*scripts/setup\.sh --tests'
BENCH_HELPERS="^Left out: the benchmarks that run on the tests' helpers: the tests are left out$"
LIBFUZZER='^Left out: libFuzzer .*KV_FUZZ needs clang.*scripts/packages/tests/fuzz\.txt'
TESTS_OFF='^Left out: the tests: KV_BUILD_TESTS is off .*scripts/test\.sh'
DESKTOP_OFF='^Left out: the desktop application: KV_BUILD_DESKTOP is off .*scripts/setup\.sh --desktop'
FUZZ_OFF='^Left out: the fuzz targets: KV_BUILD_FUZZ is off .*scripts/packages/tests/fuzz\.txt'
BENCH_OFF='^Left out: the benchmarks: KV_BUILD_BENCH is off .*scripts/setup\.sh --tests'
FUZZ_EXPAT='^Left out: the fuzz target xml_expat: expat is not installed .*scripts/packages/tests/fuzz\.txt'
BENCH_EXPAT="^Left out: the definition checker's benchmark xml_check_bench: expat is not installed .*scripts/packages/tests/fuzz\.txt"

# A folder whose links stand for every program of the PATH but clang's (the
# first of a name on the PATH, as for the shell).
path_without_clang() {  # path_without_clang FOLDER
  /usr/bin/python3 - "$1" "$PATH" <<'EOF'
import os, sys
out, path = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
for folder in path.split(":"):
    if not os.path.isdir(folder):
        continue
    for name in os.listdir(folder):
        if not name.startswith("clang") and not os.path.lexists(os.path.join(out, name)):
            os.symlink(os.path.join(folder, name), os.path.join(out, name))
EOF
}

configure_matrix() {
  tmp="$(mktemp -d "${TMPDIR:-/tmp}/kv-parts-XXXXXX")"
  trap 'rm -rf "$tmp"' EXIT
  local nowhere="$tmp/no-icon-theme"
  command -v clang-16 >/dev/null || fail "clang-16 is not installed here: the row without it proves nothing (scripts/setup.sh --tests)"
  path_without_clang "$tmp/path"

  # name|PATH|CMake settings|expected lines (separated by ;)
  local rows=(
    "nothing hidden|$PATH||"
    "Qt 6|$PATH|-DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON|$DESKTOP_QT"
    "GoogleTest|$PATH|-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON|$TESTS_GTEST;$BENCH_HELPERS"
    "the icon theme|$PATH|-DKV_ICON_THEME=$nowhere -DKV_ICON_THEME_COPYRIGHT=$nowhere/copyright|$DESKTOP_ICONS"
    "clang (fuzzing asked for)|$tmp/path|-DKV_FUZZ=ON|$LIBFUZZER"
    "expat|$PATH|-DCMAKE_DISABLE_FIND_PACKAGE_EXPAT=ON|$FUZZ_EXPAT;$BENCH_EXPAT"
    "Qt 6 and GoogleTest|$PATH|-DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON|$DESKTOP_QT;$TESTS_GTEST;$BENCH_HELPERS"
  )
  local i row name path settings expected
  local -a pids=()
  for i in "${!rows[@]}"; do
    IFS='|' read -r name path settings expected <<<"${rows[$i]}"
    (
      start=$(date +%s%N)
      code=0
      # shellcheck disable=SC2086
      env PATH="$path" cmake -S "$TOP" -B "$tmp/$i" -DCMAKE_BUILD_TYPE=RelWithDebInfo $settings \
        >"$tmp/$i.out" 2>"$tmp/$i.err" || code=$?
      # The processor time of the configure: the second line of times.
      times > "$tmp/$i.times"
      echo "$code $start $(date +%s%N) $(tail -n 1 "$tmp/$i.times")" > "$tmp/$i.status"
    ) &
    pids+=($!)
  done
  local status=0
  for i in "${!rows[@]}"; do
    wait "${pids[$i]}" || true
    IFS='|' read -r name path settings expected <<<"${rows[$i]}"
    local code start end user sys
    read -r code start end user sys < "$tmp/$i.status"
    awk -v name="$name" -v ns="$((end - start))" -v user="$user" -v sys="$sys" -v code="$code" 'function s(t) {
          split(t, p, "m"); return p[1] * 60 + p[2] }
        BEGIN { printf "%-28s %5.1f s (%.1f s of processor time)  %s\n", name, ns / 1e9, s(user) + s(sys),
                code == 0 ? "configured" : "FAILED (status " code ")" }' </dev/null
    local -a patterns=()
    if [ -n "$expected" ]; then IFS=';' read -r -a patterns <<<"$expected"; fi
    if [ "$code" != 0 ]; then
      echo "$name: cmake failed:" >&2; cat "$tmp/$i.err" >&2; status=1
    elif ! check_lines "$name" "$tmp/$i.err" "${patterns[@]}"; then
      status=1
    fi
  done

  # The scripts that build with clang refuse without it, in one line.
  local script out code
  for script in "scripts/fuzz.sh --runs=1 url" "scripts/tsan.sh --build-only" "scripts/thread-safety.sh $tmp/none"; do
    code=0
    # shellcheck disable=SC2086
    out="$(env PATH="$tmp/path" KV_FUZZ_BUILD="$tmp/fuzz" KV_TSAN_BUILD="$tmp/tsan" $script 2>&1)" || code=$?
    if [ "$code" = 0 ] || [ "$(wc -l <<<"$out")" != 1 ] || ! grep -q 'clang-16.*scripts/setup\.sh --tests' <<<"$out"; then
      printf '%s without clang: status %s, said:\n%s\n' "$script" "$code" "$out" >&2
      status=1
    else
      printf '%-28s refused: %s\n' "${script%% *}" "$out"
    fi
  done
  return "$status"
}

main_build() {
  local status=0
  err="$(mktemp "${TMPDIR:-/tmp}/kv-main-XXXXXX")"
  trap 'rm -f "$err"' EXIT
  # The parts off as on a new machine's first run, whatever build/ held.
  scripts/build.sh --main -DKV_BUILD_TESTS=OFF -DKV_BUILD_DESKTOP=OFF -DKV_BUILD_FUZZ=OFF -DKV_BUILD_BENCH=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON 2>"$err" || status=$?
  cat "$err" >&2
  [ "$status" = 0 ] || fail "the main job's build with Qt 6 and GoogleTest hidden failed (status $status)"
  # The configure's lines; the build's own output (errors fail above) is not theirs.
  grep '^Left out: ' "$err" > "$err.left" || true
  check_lines "the main job's build" "$err.left" "$TESTS_OFF" "$DESKTOP_OFF" "$FUZZ_OFF" "$BENCH_OFF" ||
    fail "the main job's build left out other parts than the tests, desktop application, fuzz targets and benchmarks"
  rm -f "$err.left"
  # What the compiler read: the dependency file of each object of this
  # configure (the main job's sources alone).
  /usr/bin/python3 - build/compile_commands.json qt6-base-dev libgtest-dev libgmock-dev <<'EOF'
import json, os, shlex, subprocess, sys
commands, packages = sys.argv[1], sys.argv[2:]
hidden = set()
for p in packages:
    listed = subprocess.run(["dpkg", "-L", p], capture_output=True, text=True)
    hidden.update(os.path.realpath(f) for f in listed.stdout.split() if f.endswith(".h") or "/include/" in f)
found = {}
for entry in json.load(open(commands)):
    args = shlex.split(entry["command"])
    if "-o" not in args:
        continue
    obj = args[args.index("-o") + 1]
    try:
        text = open(os.path.join(entry["directory"], obj + ".d")).read()
    except OSError:
        continue
    _, _, deps = text.replace("\\\n", " ").partition(": ")
    for dep in deps.split():
        path = os.path.realpath(os.path.join(entry["directory"], dep))
        if path in hidden:
            found.setdefault(entry["file"], path)
for source, header in sorted(found.items()):
    print(f"{source} includes {header}, which a machine without {', '.join(packages)} lacks", file=sys.stderr)
sys.exit(1 if found else 0)
EOF
  echo "The main job built with Qt 6 and GoogleTest hidden."
}

case "${1:-}" in
  "") configure_matrix ;;
  --main-build) main_build ;;
  *) echo "usage: scripts/check-optional-parts.sh [--main-build]" >&2; exit 2 ;;
esac
