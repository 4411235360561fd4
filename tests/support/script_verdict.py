#!/usr/bin/env python3
"""Runs one script test and gives ctest its verdict.

    script_verdict.py COMMAND...

ctest counts a test that ends with 77 as skipped (SKIP_RETURN_CODE, the
status kv_skip of tests/scripts/lib.sh ends with). A script can end with 77
without skipping: a program it ran ended so under `set -e`, or a script it
ran skipped. So the script's 77 counts as a skip only when kv_skip of that
very script said so (it writes its shell's pid to the file KV_SKIP_NOTE
names) and no line of its output before said FAILED; else it is a failure,
status 1, with a line saying why. Every other status is the script's own.
The output goes on to ctest as it comes.
"""
import os
import subprocess
import sys
import tempfile
import threading

SKIPPED = 77
# How long the output may go on after the script ended (a program it left
# running writes no more to ctest's output past this).
OUTPUT_GRACE_S = 10


def main(command):
    if not command:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory(prefix="kv-verdict-") as folder:
        note = os.path.join(folder, "skip-note")
        env = dict(os.environ, KV_SKIP_NOTE=note)
        child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        failed = []

        def relay():
            for line in child.stdout:
                sys.stdout.buffer.write(line)
                sys.stdout.buffer.flush()
                if not failed and line.lstrip().startswith(b"FAILED"):
                    failed.append(line.strip().decode(errors="replace"))

        reader = threading.Thread(target=relay, daemon=True)
        reader.start()
        status = child.wait()
        reader.join(OUTPUT_GRACE_S)
        if status != SKIPPED:
            return status
        try:
            with open(note) as f:
                skipper = f.read().strip()
        except FileNotFoundError:
            skipper = ""
        if skipper != str(child.pid):
            print("FAILED: the test ended with status 77 without skipping through kv_skip "
                  "(a program or script it ran ended so): counted as failed", flush=True)
            return 1
        if failed:
            print(f"FAILED: the test skipped after it had failed ({failed[0]}): counted as failed", flush=True)
            return 1
        return SKIPPED


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
