#!/usr/bin/python3
"""The check of docs/security.md's Limits table (check_docs.py --limits)
against copies of the table and of the code it reads: it passes on the tree
as it is, and fails, naming the row, when a constant or a figure changes on
one side only, when a row is added that it does not know, or when a
constant it reads is renamed. Prints a line per case; exits non-zero when a
case went otherwise.

    limits_check_test.py SOURCE_TREE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = sys.argv[1]
CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_docs.py")
SECURITY = "docs/security.md"

# (what, file, text, replacement, whether the check passes, what its output
# names). The replaced text must stand in the file once.
CASES = [
    ("the tree as it is", None, None, None, True, "ok"),
    ("a call's parameters raised in the code", "server/net/Handlers.cpp",
     "kMaxCallParams = 16;", "kMaxCallParams = 100000;", False,
     "the Limits row 'XML-RPC call' says 16 where the code holds 100,000"),
    ("a report's processes raised in the code", "server/service/Dispatcher.cpp",
     ".items = 2048", ".items = 2999", False,
     "the Limits row 'a runner's report (`UpdateStatus`)' says 2,048 where the code holds 2,999"),
    ("a time-out in milliseconds changed in the code", "server/net/SocketEvents.h",
     "handshakeTimeoutMs = 10000;", "handshakeTimeoutMs = 15000;", False,
     "the Limits row 'TLS handshake' says 10 where the code holds 15"),
    ("a setting's default changed in the code", "remote/ConfigTypes.h",
     "kDefaultReportTotalBytes = 64u * 1024 * 1024;", "kDefaultReportTotalBytes = 32u * 1024 * 1024;", False,
     "the Limits row 'all other computers' tables together' says 67,108,864 where the code holds 33,554,432"),
    ("the sessions' figure changed in the docs", SECURITY,
     "| sessions | 1,024 |", "| sessions | 4,096 |", False,
     "the Limits row 'sessions' says 4,096 where the code holds 1,024"),
    ("a figure in KB changed in the docs", SECURITY,
     "| 30 s, 64 KB |", "| 30 s, 32 KB |", False,
     "the Limits row 'request line and header' says 32,768 where the code holds 65,536"),
    ("a figure left out of a row", SECURITY,
     "| 30 s, 64 KB |", "| 30 s |", False,
     "the Limits row 'request line and header' shows 1 figures (30 s), the check knows 2"),
    ("a row the check does not know", SECURITY,
     "| sessions | 1,024 |", "| pages per session | 12 | | refused |\n| sessions | 1,024 |", False,
     "the Limits row 'pages per session' is not known to tests/docs/check_docs.py"),
    ("a constant the check reads renamed", "server/service/SessionTable.h",
     "kMaxSessions = 1024;", "kMostSessions = 1024;", False,
     "server/service/SessionTable.h has no kMaxSessions"),
]


def copy_of_the_tree(into):
    """The Limits table and every file of the tree the check reads from."""
    with open(CHECK, encoding="utf-8") as f:
        named = set(re.findall(r"\"([\w./-]+\.(?:h|cpp)):", f.read()))
    for path in sorted(named | {SECURITY}):
        os.makedirs(os.path.join(into, os.path.dirname(path)), exist_ok=True)
        shutil.copy(os.path.join(SOURCE, path), os.path.join(into, path))


def main():
    wrong = []
    for what, path, text, replacement, passes, named in CASES:
        with tempfile.TemporaryDirectory() as tree:
            copy_of_the_tree(tree)
            if path:
                with open(os.path.join(tree, path), encoding="utf-8") as f:
                    content = f.read()
                if content.count(text) != 1:
                    wrong.append(f"{what}: '{text}' stands {content.count(text)} times in {path}")
                    continue
                with open(os.path.join(tree, path), "w", encoding="utf-8") as f:
                    f.write(content.replace(text, replacement))
            run = subprocess.run([sys.executable, CHECK, "--limits", tree], capture_output=True, text=True,
                                 timeout=60)
        output = run.stdout + run.stderr
        print(f"{what}: exit {run.returncode}")
        if (run.returncode == 0) != passes or named not in output:
            wrong.append(f"{what}: exit {run.returncode}, expected {'0' if passes else 'a failure'} "
                         f"naming \"{named}\"; it printed:\n{output}")
    for line in wrong:
        print(line)
    if wrong:
        print(f"FAILED: {len(wrong)} cases")
        sys.exit(1)
    print("ok")


main()
