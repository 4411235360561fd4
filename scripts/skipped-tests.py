#!/usr/bin/env python3
"""Names the tests a ctest run skipped, and why, from its --output-junit file.

    scripts/skipped-tests.py TITLE JUNIT_FILE [TITLE JUNIT_FILE]...

A test skips when it needs what the machine cannot give (a network namespace
of its own, a throw-away root, root): a test program says why with
GTEST_SKIP(), a script with kv_skip (tests/scripts/lib.sh). A test marked
skipped whose output says it failed (a results file of a run that counted
a line of its output as a skip) is named as FAILED, never as a skip. Prints one block
per run that skipped anything; a missing file (a run that did not happen) is
named as such. ctest's own reasons (a test it could not start, say) are
given as ctest gives them.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

# A reason is cut to this many characters (a probe's whole error output can
# be long); the test's log has the rest.
REASON_CHARS = 300


def reason_of(output, fallback):
    lines = output.splitlines()
    # GoogleTest: "FILE:LINE: Skipped", the reason's lines, "[  SKIPPED ] NAME".
    for i, line in enumerate(lines):
        if re.search(r": Skipped$", line):
            reason = []
            for text in lines[i + 1:]:
                if text.startswith("[  SKIPPED ]"):
                    break
                if text.strip():
                    reason.append(text.strip())
            return "; ".join(reason) or "(no reason given)"
    # A script: "skipped: REASON" (with the reason's further lines after it).
    for i, line in enumerate(lines):
        if line.startswith("skipped: "):
            reason = [line[len("skipped: "):].strip()] + [text.strip() for text in lines[i + 1:] if text.strip()]
            return "; ".join(text for text in reason if text)
    return fallback or "(no reason given)"


def failure_of(name, output):
    """The line saying the test itself failed, or None. A results file of a
    run before a test's verdict was its own (a line of its output counted it
    as skipped) can mark a failed test skipped: it is named as failed."""
    for line in output.splitlines():
        text = line.strip()
        if text.startswith("[  FAILED  ] " + name) or text.startswith("FAILED"):
            return text
    return None


def skipped_of(path):
    tests = []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        mark = case.find("skipped")
        if mark is None:
            continue
        output = case.findtext("system-out") or ""
        failed = failure_of(case.get("name", "?"), output)
        if failed:
            tests.append((case.get("name", "?"), "FAILED, not skipped: " + failed[:REASON_CHARS]))
            continue
        reason = reason_of(output, mark.get("message", ""))
        if len(reason) > REASON_CHARS:
            reason = reason[:REASON_CHARS] + "..."
        tests.append((case.get("name", "?"), reason))
    return tests


def main(args):
    if not args or len(args) % 2:
        sys.exit(__doc__)
    for title, path in zip(args[::2], args[1::2]):
        try:
            tests = skipped_of(path)
        except FileNotFoundError:
            print(f"{title}: no test results ({path} is missing)")
            continue
        except ElementTree.ParseError as error:
            print(f"{title}: unreadable test results in {path}: {error}")
            continue
        failed = [(name, why) for name, why in tests if why.startswith("FAILED, not skipped: ")]
        tests = [(name, why) for name, why in tests if not why.startswith("FAILED, not skipped: ")]
        if failed:
            print(f"{title}: {len(failed)} test(s) counted as skipped that FAILED:")
            for name, why in failed:
                print(f"  {name}: {why[len('FAILED, not skipped: '):]}")
        if not tests:
            print(f"{title}: no test skipped.")
            continue
        print(f"{title}: {len(tests)} test(s) skipped:")
        for name, reason in tests:
            print(f"  {name}: {reason}")


if __name__ == "__main__":
    main(sys.argv[1:])
