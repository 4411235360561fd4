#!/usr/bin/env bash
# Checks what guards what: clang-16's thread-safety analysis over every
# source of the product (not the tests, benchmarks or fuzz targets), with the
# compile commands CMake wrote into the build folder
# (compile_commands.json), syntax only: nothing is compiled. Any access to
# data GUARDED_BY a lock the code does not hold, a lock taken and not let go,
# a call that REQUIRES a lock made without it (platform/threadsafety.h)
# fails the run. Run after the build (Qt's generated headers must exist).
#
# Only the sources that include platform/threadsafety.h (directly or through
# other headers) are checked: the annotations come from that header alone, so
# the analysis has nothing to check in the others. Which headers a source
# includes is read from the dependency file the build wrote beside its object
# (the .o.d); a source whose dependency file is missing, or older than any
# file it lists, is checked.
#
#   scripts/thread-safety.sh [build folder] [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
jobs="${2:-${KV_JOBS:-$(nproc)}}"
exec python3 - "$PWD" "$build" "$jobs" <<'EOF'
import json, os, resource, shlex, subprocess, sys, time
from concurrent.futures import ThreadPoolExecutor

top, build, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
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

annotations = os.path.join(top, "platform", "threadsafety.h")
stamps = {}

def stamp(path):
    if path not in stamps:
        try:
            stamps[path] = os.stat(path).st_mtime_ns
        except OSError:
            stamps[path] = None
    return stamps[path]

def annotated(directory, obj):
    """False only when the build's dependency file shows that the source does
    not include the annotations' header; True when it does or cannot tell."""
    if obj is None:
        return True
    depfile = os.path.join(directory, obj + ".d")
    try:
        with open(depfile) as f:
            text = f.read()
        written = os.stat(depfile).st_mtime_ns
    except OSError:
        return True
    _, _, deps = text.replace("\\\n", " ").partition(": ")
    for dep in deps.split():
        path = os.path.realpath(os.path.join(directory, dep))
        if path == annotations:
            return True
        changed = stamp(path)
        if changed is None or changed > written:
            return True  # gone or changed since the build: it may include it now
    return False

total = len(units)
units = {rel: unit for rel, unit in units.items() if annotated(unit[0], unit[3])}

check = ["-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Wno-thread-safety-negative",
         "-Werror=thread-safety"]

def run(item):
    rel, (directory, flags, path, _) = item
    r = subprocess.run(["clang++-16"] + flags + check + [path], cwd=directory,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return rel, r.returncode, r.stdout

start = time.monotonic()
failed = []
with ThreadPoolExecutor(max_workers=jobs) as pool:
    for rel, code, out in pool.map(run, sorted(units.items())):
        if code != 0 or out.strip():
            failed.append(rel)
            sys.stdout.write(out)
took = time.monotonic() - start
used = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"thread-safety: {len(units)} of {total} files include the annotations, {len(failed)} with findings, "
      f"{took:.0f} s with {jobs} jobs ({used.ru_utime + used.ru_stime:.0f} s of processor time)")
sys.exit(1 if failed else 0)
EOF
