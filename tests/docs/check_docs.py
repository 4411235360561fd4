#!/usr/bin/python3
"""The README's and the docs' links and commands, checked against the tree.

Reads README.md, every docs/**/*.md and the folder READMEs, and fails with one
line per fault:
  - a relative link whose file or folder does not exist, or whose #anchor
    names no heading of the file it points to;
  - a path of the tree shown in code (`runner/Config.h`, `tests/webapp/browser.py`)
    that does not exist;
  - a command shown in a code block or span whose program does not exist: a
    script or file of the tree (scripts/, bench/, tests/), a program of the
    build (build/bin/NAME, or sprocklet, kestrevane, scmd, kestrevane-ui
    alone), or an option or verb that the program's own help does not name.

    check_docs.py SOURCE_TREE BIN_FOLDER
"""
import os
import re
import subprocess
import sys

SOURCE, BIN = sys.argv[1], sys.argv[2]
TREE_FOLDERS = ("platform/", "Framework/", "model/", "net/", "remote/", "runner/", "server/", "webapp/", "gui/",
                "tests/", "fuzz/", "bench/", "scripts/", "packaging/", "examples/", "docs/")
OUR_PROGRAMS = ("sprocklet", "kestrevane", "scmd", "kestrevane-ui")
# Options a program takes that its help leaves out: the service manager
# starts a runner service as `sprocklet -r NAME`.
UNLISTED_OPTIONS = {("sprocklet", "-r")}
faults = []


def documents():
    found = [os.path.join(SOURCE, "README.md")]
    for folder, _, files in os.walk(os.path.join(SOURCE, "docs")):
        found += [os.path.join(folder, f) for f in sorted(files) if f.endswith(".md")]
    for sub in ("platform", "server", "runner", "gui"):
        readme = os.path.join(SOURCE, sub, "README.md")
        if os.path.exists(readme):
            found.append(readme)
    return found


def slug(heading):
    """The anchor a heading gets: lower case, punctuation dropped, blanks as '-'."""
    text = re.sub(r"[`*]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    with open(path, encoding="utf-8") as f:
        return {slug(line.lstrip("#")) for line in f if line.startswith("#")}


def code_parts(text):
    """The lines of the code blocks (fenced or indented by four blanks after a
    blank line, continued by a trailing backslash) and the code spans."""
    blocks, spans = [], []
    lines = text.split("\n")
    fenced = False
    previous_blank = True
    in_indented = False
    for line in lines:
        if line.startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            blocks.append(line)
            continue
        if line.strip() == "":
            previous_blank = True
            continue
        indented = re.match(r"^( {4}| {6})\S", line) and (previous_blank or in_indented)
        if indented and not line.lstrip().startswith(("- ", "| ")):
            in_indented = True
            blocks.append(line.strip())
        else:
            in_indented = False
            spans += re.findall(r"`([^`]+)`", line)
        previous_blank = False
    # Join continued lines.
    joined, pending = [], ""
    for line in blocks:
        if line.endswith("\\"):
            pending += line[:-1] + " "
            continue
        joined.append(pending + line)
        pending = ""
    return joined, spans


def is_placeholder(path):
    return any(c in path for c in "*<>[]{}|$") or any(re.fullmatch(r"[A-Z][A-Z_]+", p) for p in path.split("/"))


def help_text(program):
    path = os.path.join(BIN, program)
    args = {"scmd": ["--bogus-verb"], "kestrevane-ui": None}.get(program, ["--help"])
    if args is None or not os.path.exists(path):
        return None
    run = subprocess.run([path] + args, capture_output=True, text=True, timeout=20,
                         env={"PATH": "/usr/bin:/bin", "KESTREVANE_ROOT": "/nonexistent-kestrevane-root"})
    return run.stdout + run.stderr


HELP = {}


def check_command(where, command):
    words = command.split()
    # Leading environment settings, env and sudo are not the command.
    while words and (re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]) or words[0] in ("env", "sudo", "nice", "-n")):
        words = words[1:]
    if not words:
        return
    first = words[0]
    if first in ("/usr/bin/python3", "python3", "bash") and len(words) > 1:
        first, words = words[1], words[1:]
    program = None
    if first.startswith("build/bin/"):
        program = first[len("build/bin/"):]
        if not os.path.exists(os.path.join(BIN, program)):
            faults.append(f"{where}: '{first}' is not built (no {program} in {BIN})")
            return
    elif first in OUR_PROGRAMS:
        program = first
        if not os.path.exists(os.path.join(BIN, program)):
            faults.append(f"{where}: '{first}' is not built")
            return
    elif first.startswith(TREE_FOLDERS) and not is_placeholder(first):
        target = os.path.join(SOURCE, first)
        if not os.path.exists(target):
            faults.append(f"{where}: '{first}' does not exist")
        elif re.fullmatch(r"scripts/[^/]+\.sh", first) and not os.access(target, os.X_OK):
            faults.append(f"{where}: '{first}' is not executable")
        return
    if program in ("sprocklet", "kestrevane", "scmd") and len(words) > 1:
        if program not in HELP:
            HELP[program] = help_text(program) or ""
        option = words[1].split("|")[0]
        if (program, option) in UNLISTED_OPTIONS:
            return
        if option.startswith("-") or program == "scmd":
            if not re.search(r"(^|[\s|])" + re.escape(option) + r"([\s|:]|$)", HELP[program], re.M):
                faults.append(f"{where}: '{program} {option}' is not among the program's own options")


def check(path):
    name = os.path.relpath(path, SOURCE)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # Links.
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"^[a-z]+:", target):
            continue
        file_part, _, anchor = target.partition("#")
        resolved = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
        if not os.path.exists(resolved):
            faults.append(f"{name}: the link '{target}' leads nowhere")
            continue
        if anchor:
            if not resolved.endswith(".md") or anchor not in anchors(resolved):
                faults.append(f"{name}: the link '{target}' names no heading there")
    blocks, spans = code_parts(text)
    for line in blocks:
        for command in re.split(r"\s*(?:&&|;|\|\|)\s*", line):
            check_command(name, command.strip())
    for span in spans:
        if span.startswith(("build/bin/",) + OUR_PROGRAMS) and " " in span or span.startswith("scripts/"):
            check_command(name, span)
        elif span.startswith(TREE_FOLDERS) and " " not in span and not is_placeholder(span):
            if not os.path.exists(os.path.join(SOURCE, span)):
                faults.append(f"{name}: '{span}' does not exist")


for document in documents():
    check(document)
for fault in faults:
    print(fault)
if faults:
    print(f"FAILED: {len(faults)} faults")
    sys.exit(1)
print("ok")
