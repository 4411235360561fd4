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
    alone), or an option or verb that the program's own help does not name;
  - a figure of docs/security.md's Limits table that is not what the code
    holds (see LIMITS below), or a row of that table the check does not know.

    check_docs.py SOURCE_TREE BIN_FOLDER
    check_docs.py --limits SOURCE_TREE       (the Limits table alone)
"""
import ast
import os
import re
import subprocess
import sys

LIMITS_ONLY = sys.argv[1] == "--limits"
SOURCE, BIN = (sys.argv[2], None) if LIMITS_ONLY else (sys.argv[1], sys.argv[2])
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


# The rows of docs/security.md's Limits table, by the text of their first
# column, each with the constants behind the figures of its second column,
# in the order they stand there. A constant is FILE:NAME, the name of a
# constant or of a field's default in that file of the tree, or
# FILE:NAME.FIELD for a field of a constant built with designated
# initializers (".field = value"); it may stand in an expression (a figure in
# seconds from a constant in milliseconds: "FILE:NAME / 1000"). A figure is
# compared in its own unit: KB and MB as bytes (1,024 and 1,048,576), s as
# seconds, anything else as a count. A row added to the table needs its
# line here.
SOCKETS = "server/net/SocketEvents.h:"
CONFIG = "remote/ConfigTypes.h:"
CALL = "server/net/Handlers.cpp:"
DISPATCHER = "server/service/Dispatcher.cpp:"
LOGONS = "server/service/UserLogon.h:"
LIMITS = {
    "connections open at once, per binding": [CONFIG + "kDefaultMaxConnections"],
    "connections of one address in the middle of a request, per binding":
        [CONFIG + "kDefaultMaxConnectionsPerAddress"],
    "connections kept for calls that are not reports, per binding": [SOCKETS + "reservedConnections"],
    "spared connections per service": ["server/service/ServiceRegistry.h:kSparedPerService"],
    "lines of connections refused or closed for want of room": ["server/net/ASyncSocket.cpp:kRoomLogMs / 1000"],
    "descriptors kept for the rest of the server": ["server/service/AgentService.cpp:kKeptDescriptors"],
    "pool threads, per binding": [SOCKETS + "maxThreads"],
    "threads kept for the requests a binding vouches for": [SOCKETS + "keptThreads"],
    "pressure time-out": [SOCKETS + "pressureTimeoutMs / 1000"],
    "TLS handshake": [SOCKETS + "handshakeTimeoutMs / 1000"],
    "request line and header": [SOCKETS + "headerTimeoutMs / 1000", SOCKETS + "maxHeaderBytes"],
    "body": [SOCKETS + "bodyTimeoutMs / 1000", SOCKETS + "bodyIdleMs / 1000", SOCKETS + "maxBodyBytes"],
    "idle connection": [SOCKETS + "keepAliveTimeoutMs / 1000"],
    "XML-RPC call": [CALL + "kMaxCallParams", CALL + "kMaxCallItems", CALL + "kMaxCallMembers",
                     CALL + "kMaxCallElements", CALL + "kMaxCallDepth"],
    "a runner's report (`UpdateStatus`)": [DISPATCHER + "kStatusLimits.bytes", DISPATCHER + "kStatusLimits.elements",
                                           DISPATCHER + "kStatusLimits.items", DISPATCHER + "kStatusLimits.depth"],
    "a definition installed or updated (`InstallDaemon`, `UpdateDaemon`; `sprocklet -i`, `-fi`, `-up` and "
    "`-r FILE` alike)": ["model/DefinitionCheck.h:kMaxBytes"],
    "a registration (`RegisterDaemon`, `UnRegisterDaemon`)":
        [DISPATCHER + "kDefinitionLimits.bytes", DISPATCHER + "kDefinitionLimits.elements",
         DISPATCHER + "kDefinitionLimits.items", DISPATCHER + "kDefinitionLimits.depth"],
    "a report's whole call": [DISPATCHER + "kMaxReportCallBytes"],
    "a logon's whole call (`Logon`, `Logoff`)": [DISPATCHER + "kMaxLogonCallBytes"],
    "services kept per other computer": [CONFIG + "kDefaultReportHostEntries"],
    "bytes per service of another computer": [CONFIG + "kDefaultReportEntryBytes"],
    "all other computers' tables together": [CONFIG + "kDefaultReportTotalBytes", CONFIG + "kDefaultReportTotalBytes"],
    "an other computer's entry without a report": [CONFIG + "kDefaultReportLifetime"],
    # One share grows back every 60 / the allowance seconds.
    "password checks per caller": [CONFIG + "kDefaultLogonChecksPerMinute",
                                   "60 / " + CONFIG + "kDefaultLogonChecksPerMinute"],
    "password checks at once, for all callers": [LOGONS + "kChecksAtOnce"],
    "time in which a caller's whole allowance grows back": [CONFIG + "kDefaultLogonChecksRefillSeconds"],
    "callers whose administrators' logons are remembered": ["server/service/LogonLimiter.h:kMaxAddresses"],
    "sessions": ["server/service/SessionTable.h:kMaxSessions"],
    "an unused session": [CONFIG + "AccountTimeout"],
    "log lines of logons, per caller": [LOGONS + "kLinesPerMinute"],
    "log lines of logons, all callers together": [LOGONS + "kAllLinesPerMinute"],
    "a user's text in a log line": ["server/service/Logon.cpp:kLoggedUserLength"],
    "`Server.log`": [CONFIG + "kDefaultServerLogBytes", CONFIG + "kDefaultServerLogFiles"],
    "the access log (one file per month)": [CONFIG + "kDefaultAccessLogBytes", CONFIG + "kDefaultAccessLogFiles"],
    "forwarded client addresses": [],
}
UNITS = {"KB": 1 << 10, "MB": 1 << 20, "s": 1}
REFERENCE = re.compile(r"([\w./-]+\.(?:h|cpp)):([A-Za-z_]\w*(?:\.[A-Za-z_]\w*)?)")


def figures(cell):
    """The figures of a cell in its own units: "2 MB of text, 4,096 elements"
    gives 2097152 and 4096."""
    found = []
    for number, unit in re.findall(r"(?<![\w.])(\d{1,3}(?:,\d{3})+|\d+)(?:\s*(KB|MB|s)\b)?", cell):
        found.append(int(number.replace(",", "")) * UNITS.get(unit, 1))
    return found


def cpp_value(expression):
    """The value of a constant's initializer: integer literals (with their
    suffixes and digit separators) under + - * / << >> and parentheses."""
    text = re.sub(r"(?<=\d)'(?=\d)", "", expression)
    text = re.sub(r"\b(0[xX][0-9a-fA-F]+|\d+)(?:[uU](?:ll|LL|l|L)?|(?:ll|LL|l|L)[uU]?)\b", r"\1", text)

    def value(node):
        if isinstance(node, ast.Constant) and isinstance(node.value, int):
            return node.value
        if isinstance(node, ast.BinOp):
            a, b = value(node.left), value(node.right)
            operations = {ast.Add: lambda: a + b, ast.Sub: lambda: a - b, ast.Mult: lambda: a * b,
                          ast.Div: lambda: a / b, ast.LShift: lambda: a << b, ast.RShift: lambda: a >> b}
            if type(node.op) in operations:
                return operations[type(node.op)]()
        raise ValueError(expression)

    return value(ast.parse(text.strip(), mode="eval").body)


def without_comments(text):
    return re.sub(r"/\*.*?\*/", "", re.sub(r"//[^\n]*", "", text), flags=re.S)


def constant(path, name):
    """The value the file gives the constant NAME (a declaration "NAME = ...;"
    or "NAME{...}"), or the field FIELD of "NAME{.FIELD = ..., ...}"; raises
    LookupError when the file or the name is not there."""
    full = os.path.join(SOURCE, path)
    if not os.path.exists(full):
        raise LookupError(f"{path} does not exist")
    with open(full, encoding="utf-8") as f:
        text = without_comments(f.read())
    name, _, field = name.partition(".")
    if field:
        block = re.search(r"\b" + re.escape(name) + r"\s*\{([^}]*)\}", text)
        found = block and re.search(r"\.\s*" + re.escape(field) + r"\s*=\s*([^,]+)", block.group(1))
    else:
        found = re.search(r"\b" + re.escape(name) + r"\s*(?:=\s*([^;,{}]+);|\{([^{}]+)\})", text)
    if not found:
        raise LookupError(f"{path} has no {name}{'.' + field if field else ''}")
    return cpp_value(next(g for g in found.groups() if g is not None))


def limits_table(path):
    """The rows of the table under the heading "## Limits": (first column,
    second column)."""
    rows, inside = [], False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                inside = line.strip() == "## Limits"
                continue
            if inside and line.startswith("|"):
                cells = [c.strip() for c in line.strip().strip("|").split("|")]
                if len(cells) >= 2 and cells[0] != "limit" and not set(cells[0]) <= set("-: "):
                    rows.append((cells[0], cells[1]))
    return rows


def check_limits():
    name = "docs/security.md"
    rows = limits_table(os.path.join(SOURCE, name))
    if not rows:
        faults.append(f"{name}: no Limits table")
    for row, cell in rows:
        if row not in LIMITS:
            faults.append(f"{name}: the Limits row '{row}' is not known to tests/docs/check_docs.py: "
                          f"add its constants to LIMITS")
            continue
        shown, specs = figures(cell), LIMITS[row]
        if len(shown) != len(specs):
            faults.append(f"{name}: the Limits row '{row}' shows {len(shown)} figures ({cell}), "
                          f"the check knows {len(specs)}")
            continue
        for figure, spec in zip(shown, specs):
            try:
                expression = REFERENCE.sub(lambda m: str(constant(m.group(1), m.group(2))), spec)
                held = cpp_value(expression)
            except (LookupError, ValueError, SyntaxError) as error:
                faults.append(f"{name}: the Limits row '{row}': {error}")
                continue
            if held != figure:
                faults.append(f"{name}: the Limits row '{row}' says {figure:,} where the code holds "
                              f"{held:,} ({spec})")


if not LIMITS_ONLY:
    for document in documents():
        check(document)
check_limits()
for fault in faults:
    print(fault)
if faults:
    print(f"FAILED: {len(faults)} faults")
    sys.exit(1)
print("ok")
