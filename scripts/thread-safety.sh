#!/usr/bin/env bash
# Checks what guards what: clang-16's thread-safety analysis over every
# source of the product (not the tests, benchmarks or fuzz targets), with the
# compile commands CMake wrote into the build folder
# (compile_commands.json), syntax only: nothing is compiled. Any access to
# data GUARDED_BY a lock the code does not hold, a lock taken and not let go,
# a call that REQUIRES a lock made without it (platform/threadsafety.h)
# fails the run. Run after the build (Qt's generated headers must exist).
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
    flags, skip = [], False
    for a in args[1:]:
        if skip:
            skip = False
        elif a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif a in ("-c", path, e["file"]) or a.startswith(("-M", "-f")):
            pass  # the object, its dependencies and code generation
        else:
            flags.append(a)
    units[rel] = (e["directory"], flags, path)

check = ["-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Wno-thread-safety-negative",
         "-Werror=thread-safety"]

def run(item):
    rel, (directory, flags, path) = item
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
print(f"thread-safety: {len(units)} files, {len(failed)} with findings, {took:.0f} s with {jobs} jobs "
      f"({used.ru_utime + used.ru_stime:.0f} s of processor time)")
sys.exit(1 if failed else 0)
EOF
