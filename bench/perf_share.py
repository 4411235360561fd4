#!/usr/bin/python3
"""The share of a process's processor time spent in named functions, from a
perf record of it with call stacks (perf record --call-graph dwarf -p PID).

A sample counts for a function when the function is anywhere on its stack,
so a function's share holds what it calls (the system calls it makes, the
memory it asks for); a function the compiler put inside its caller is found
through the stack's inlined frames (perf script --inline).

Usage: perf_share.py PERF_DATA NAME...
Prints one line per name: its samples, of all the process's samples, and
the share; then the five functions most often at the top of the stack.
"""
import collections
import subprocess
import sys


def samples(data):
    """Each sample's stack as a list of frame lines (innermost first)."""
    out = subprocess.run(["perf", "script", "-i", data, "--inline", "-F", "comm,tid,ip,sym"],
                         capture_output=True, text=True, errors="replace")
    if out.returncode != 0:
        raise SystemExit("perf script failed: " + out.stderr.strip()[:300])
    stack = None
    for line in out.stdout.splitlines():
        if not line.strip():
            if stack is not None:
                yield stack
            stack = None
        elif line[0] in " \t":
            if stack is not None:
                stack.append(line.strip())
        else:
            if stack is not None:
                yield stack
            stack = []
    if stack is not None:
        yield stack


def symbol(frame):
    """The function of a frame line ("7f12 Name(args)+0x1c (dso)")."""
    parts = frame.split(None, 1)
    text = parts[1] if len(parts) > 1 else parts[0]
    if text.endswith(")") and " (" in text:
        text = text[:text.rfind(" (")]
    return text.split("+0x")[0]


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    names = sys.argv[2:]
    total = 0
    hits = collections.Counter()
    top = collections.Counter()
    for stack in samples(sys.argv[1]):
        if not stack:
            continue
        total += 1
        for name in names:
            if any(name in frame for frame in stack):
                hits[name] += 1
        top[symbol(stack[0])[:80]] += 1
    if total == 0:
        print("no samples")
        return 1
    for name in names:
        print("%s on the stack in %d of %d samples: %.1f%% of the process's processor time"
              % (name, hits[name], total, 100.0 * hits[name] / total))
    print("at the top of the stack most often: " +
          "; ".join("%s %.1f%%" % (name, 100.0 * n / total) for name, n in top.most_common(5)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
