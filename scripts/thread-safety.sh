#!/usr/bin/env bash
# Checks what guards what: clang-16's thread-safety analysis over every
# source of the product (not the tests, benchmarks or fuzz targets), with the
# compile commands CMake wrote into the build folder
# (compile_commands.json), syntax only: nothing is compiled. Any access to
# data GUARDED_BY a lock the code does not hold, a lock taken and not let go,
# a call that REQUIRES a lock made without it (platform/threadsafety.h)
# fails the run: every finding is an error (-Werror=thread-safety), and the
# run fails on any line clang prints. Run after the build (Qt's generated
# headers must exist).
#
# Every lock of the product is one the analysis knows (PlainMutex,
# SharedMutex, TimedMutex, MutexBase and their guards), so every source is
# checked, whether or not it includes the annotations' header itself.
#
# Most of a source's time goes to parsing system headers: Qt's in the
# desktop application, the C++ library's and Boost's everywhere. Sources
# with the same compile flags share one precompiled header of the system
# headers they name (#include <QName>, <name> and <boost/...> in the source
# or in our headers it includes, as the dependency file the build wrote
# beside its object lists them), made once per run in a temporary folder
# and loaded first (-include-pch). These headers guard against a second
# inclusion and depend on no macro a source defines (the compile flags, which
# may define some, are the group's own), so each source sees the same
# declarations and the analysis checks the same code. Other system headers
# (C libraries, X11, OpenSSL and the like) are left where the source includes
# them, since some define macros or read ones set before them. Our own
# headers are never precompiled, so every annotated function is still
# analysed in each source. A precompiled header that cannot be made is
# reported and its sources are checked without it.
#
#   scripts/thread-safety.sh [build folder] [jobs] [source[=copy]...]
#
# Sources named (paths from the top of the tree) are the only ones checked,
# without precompiled headers; source=copy checks the file copy with the
# compile command of source (a changed copy of it, as the test that removes
# a lock does).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++-16 >/dev/null; then
  echo "thread-safety.sh: clang-16 is not installed: scripts/setup.sh --tests installs it (scripts/packages/tests/base.txt)" >&2
  exit 1
fi
build="${1:-build}"
jobs="${2:-${KV_JOBS:-$(nproc)}}"
shift $(( $# < 2 ? $# : 2 ))
exec python3 - "$PWD" "$build" "$jobs" "$@" <<'EOF'
import json, os, re, resource, shlex, shutil, subprocess, sys, tempfile, time
from concurrent.futures import ThreadPoolExecutor

top, build, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
named = dict((arg.split("=", 1) + [None])[:2] for arg in sys.argv[4:])
product = ("Framework", "platform", "model", "net", "remote", "runner", "server", "webapp", "gui")
with open(os.path.join(build, "compile_commands.json")) as f:
    entries = json.load(f)

units = {}
for e in entries:
    path = os.path.realpath(os.path.join(e["directory"], e["file"]))
    rel = os.path.relpath(path, top)
    if rel.split(os.sep)[0] not in product or not rel.endswith(".cpp") or rel in units:
        continue
    args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
    flags, skip, obj = [], False, None
    for i, a in enumerate(args[1:]):
        if skip:
            skip = False
            if args[i] == "-o":
                obj = a
        elif a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif a in ("-c", path, e["file"]) or a.startswith(("-M", "-f")):
            pass  # the object, its dependencies and code generation
        else:
            flags.append(a)
    units[rel] = (e["directory"], flags, path, obj)

stamps = {}

def stamp(path):
    if path not in stamps:
        try:
            stamps[path] = os.stat(path).st_mtime_ns
        except OSError:
            stamps[path] = None
    return stamps[path]

def dependencies(directory, obj):
    """The headers the build's dependency file lists for a source, or None when
    that file is missing or older than one of them (the source may include
    other headers now)."""
    if obj is None:
        return None
    depfile = os.path.join(directory, obj + ".d")
    try:
        with open(depfile) as f:
            text = f.read()
        written = os.stat(depfile).st_mtime_ns
    except OSError:
        return None
    _, _, deps = text.replace("\\\n", " ").partition(": ")
    paths = []
    for dep in deps.split():
        path = os.path.realpath(os.path.join(directory, dep))
        changed = stamp(path)
        if changed is None or changed > written:
            return None  # gone or changed since the build
        paths.append(path)
    return paths

if named:
    missing = [rel for rel in named if rel not in units]
    if missing:
        sys.exit(f"thread-safety: not a source of the product: {' '.join(missing)}")
    # A copy finds the headers beside its source as the source does.
    units = {rel: (d, f + ["-iquote", os.path.dirname(p)], os.path.abspath(named[rel]), o) if named[rel]
             else (d, f, p, o) for rel, (d, f, p, o) in units.items() if rel in named}
total = len(units)
deps = {rel: dependencies(unit[0], unit[3]) for rel, unit in units.items()}

check = ["-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Wno-thread-safety-negative",
         "-Werror=thread-safety"]

# The system headers each source names that a precompiled header may hold
# (Qt's, the C++ library's, Boost's), in its own text or in one of our
# headers it includes (system headers are not read: they are what is
# precompiled).
system_include = re.compile(r"^[ \t]*#[ \t]*include[ \t]*<([A-Za-z0-9_]+|boost/[A-Za-z0-9_./]+)>", re.M)
headers_named = {}

def system_headers(rel, path):
    files = [path] + [d for d in (deps[rel] or []) if d.startswith(top + os.sep)]
    found = set()
    for f in files:
        if f not in headers_named:
            try:
                with open(f, errors="replace") as text:
                    headers_named[f] = set(system_include.findall(text.read()))
            except OSError:
                headers_named[f] = set()
        found |= headers_named[f]
    return found

groups = {}
for rel, (directory, flags, path, _) in units.items():
    groups.setdefault((directory, tuple(flags)), []).append(rel)
groups = {key: rels for key, rels in groups.items() if len(rels) > 1 and not named}

scratch = tempfile.mkdtemp(prefix="thread-safety-", dir=os.path.abspath(build))
pch_of = {}
pch_failed = []

def make_pch(number, key, rels):
    directory, flags = key
    headers = sorted(set().union(*(system_headers(rel, units[rel][2]) for rel in rels)))
    if not headers:
        return None
    header = os.path.join(scratch, f"system{number}.h")
    with open(header, "w") as f:
        f.write("".join(f"#include <{h}>\n" for h in headers))
    pch = header + ".pch"
    emit = [a for a in check if a != "-fsyntax-only"]
    r = subprocess.run(["clang++-16"] + list(flags) + emit + ["-x", "c++-header", header, "-o", pch],
                       cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        pch_failed.append((header, r.stdout))
        return None
    return pch

def run(item):
    rel, (directory, flags, path, _) = item
    pch = pch_of[rel].result() if rel in pch_of else None
    extra = ["-include-pch", pch] if pch else []
    r = subprocess.run(["clang++-16"] + flags + check + extra + [path], cwd=directory,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return rel, r.returncode, r.stdout

start = time.monotonic()
failed = []
try:
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        # The precompiled headers are queued first, so no source waits for
        # one that no worker has started.
        for number, (key, rels) in enumerate(sorted(groups.items())):
            made = pool.submit(make_pch, number, key, rels)
            for rel in rels:
                pch_of[rel] = made
        for rel, code, out in pool.map(run, sorted(units.items())):
            if code != 0 or out.strip():
                failed.append(rel)
                sys.stdout.write(out)
finally:
    shutil.rmtree(scratch, ignore_errors=True)
for header, out in pch_failed:
    sys.stdout.write(f"thread-safety: no precompiled header (its sources were checked without it):\n{out}")
precompiled = sum(1 for made in pch_of.values() if made.result())
took = time.monotonic() - start
used = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"thread-safety: {total} files checked, {len(failed)} with findings, "
      f"{precompiled} with their system headers precompiled, {took:.0f} s with {jobs} jobs ({used.ru_utime + used.ru_stime:.0f} s of processor time)")
sys.exit(1 if failed else 0)
EOF
