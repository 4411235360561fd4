#!/usr/bin/python3
"""Three rules of the product's C++ sources, checked by reading them as text.

    check_source.py long-functions [--longest N] [--exclude FOLDER]...
                    [--allow FILE:FUNCTION]... TOP FOLDER...
        Fails with one line per function definition longer than N lines
        (120 unless told), counted from the line of its name to its closing
        brace. Lambdas and local classes count with the function they stand in.
        --allow FILE:FUNCTION (FILE below TOP, FUNCTION as reported) lets that
        one function be longer; it fails when the function is no longer long
        or no longer there, so that an exception ends with its cause.

    check_source.py silent-catches [--exclude FOLDER]... TOP FOLDER...
        Fails with one line per catch block that swallows its error: one that
        does none of these (comments and literals do not count):
        - logs it or tells whoever asked: Debug::Print or Debug::PrintA, a
          RecurringFailure's Ignore, a MessageBox to the user, an
          ErrorResponse to an HTTP client (DebugTrace writes nothing);
        - throws: rethrows, or throws an error of its own;
        - returns a failure: false, FALSE, nullptr, an empty value ({},
          Ref<T>(), TString<char>()) or a text (a non-empty string literal);
        - sets an error its caller reads: SetLastError, or an out-parameter
          through a pointer (*why = ..., result->fault = ...);
        - hands the error it caught on: the caught object (or what it
          holds) assigned, passed to a call or returned; a mention in a
          condition or in DebugTrace is none.

    check_source.py system-headers --exceptions FILE [--exclude FOLDER]... TOP FOLDER...
        Fails with one line per Linux or POSIX system header (<sys/...>,
        <unistd.h>, <netinet/...>: SYSTEM_PREFIXES and SYSTEM_HEADERS below)
        included by a source that the table of exceptions in FILE (a Markdown
        file below TOP, platform/README.md) does not list with that header, and
        one per listed header that its source no longer includes. The folders
        given are the ones above platform/, whose way to the system is
        platform/. Standard C and C++ headers (<cstdio>, <time.h>) and the
        headers of libraries (Qt, OpenSSL, zlib, X11) are no system headers.

FOLDER is a folder below TOP (platform, gui ...); every .cpp, .h and .hpp below
it is read.

The table of exceptions is the first table after the heading that holds
"System headers above"; each row names one source (a path below TOP, in
backquotes) in its first cell and the headers it may include (each in
backquotes, <...>) in its second; the third says why. --exclude FOLDER (a path below TOP) leaves that folder out.

The reading is a careful scan, not a compiler: comments, string and character
literals (raw ones included) and preprocessor lines are blanked first, so
braces in them do not count; braces are then matched, and a brace at namespace
or class level opens a function body when the text before it ends in a
parameter list followed only by qualifiers, a trailing return type or a
constructor's initializer list. A file whose braces do not balance (a
function head split across #if branches) is reported as unreadable, so that a
function is never passed over unseen.
"""
import argparse
import os
import re
import sys

SOURCE_ENDINGS = (".cpp", ".h", ".hpp")


def blank(text, keep_directives=False):
    """The text with comments, literals and preprocessor lines (unless
    keep_directives) turned into spaces (newlines kept, so offsets and line
    numbers stay), quotes kept."""
    out = list(text)
    n = len(text)
    i = 0
    line_start = True

    def wipe(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A directive, with its continuation lines.
            j = i
            while j < n and text[j] != "\n":
                if text[j] == "\\" and j + 1 < n and text[j + 1] == "\n":
                    j += 2
                    continue
                if text.startswith("/*", j):
                    end = text.find("*/", j + 2)
                    j = n if end < 0 else end + 2
                    continue
                j += 1
            if not keep_directives:
                wipe(i, j)
            i = j
            continue
        if c == "\n":
            line_start = True
            i += 1
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            wipe(i, j)
            i = j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            wipe(i, j)
            i = j
            continue
        raw = re.match(r'(?:u8|[uUL])?R"([^()\\ \t\n]{0,16})\(', text[i:i + 24])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + raw.group(1) + '"', i + raw.end())
            j = n if end < 0 else end + len(raw.group(1)) + 2
            wipe(i + 1, j - 1)
            i = j
            continue
        if c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum()
                                          and text[i - 1].isdigit())):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            wipe(i + 1, min(j, n))
            i = j + 1
            continue
        i += 1
    return "".join(out)


def matching(text, at, open_, close):
    """The index of the bracket that closes the one at `at`, or -1."""
    depth = 0
    for k in range(at, len(text)):
        if text[k] == open_:
            depth += 1
        elif text[k] == close:
            depth -= 1
            if depth == 0:
                return k
    return -1


QUALIFIER = re.compile(r"\s*(const|volatile|noexcept|override|final|mutable|try|throw|&&|&)(?![\w])")


def qualifiers_only(rest):
    """Whether what follows a parameter list before a brace is what may stand
    between a function's parameters and its body."""
    i = 0
    while True:
        while i < len(rest) and rest[i].isspace():
            i += 1
        if i == len(rest):
            return True
        if rest.startswith("->", i):
            return True
        if rest[i] == ":" and not rest.startswith("::", i):
            return True
        if rest.startswith("[[", i):
            end = rest.find("]]", i)
            if end < 0:
                return False
            i = end + 2
            continue
        m = QUALIFIER.match(rest, i)
        if m:
            i = m.end()
            after = i
            while after < len(rest) and rest[after].isspace():
                after += 1
            if m.group(1) in ("noexcept", "throw") and after < len(rest) and rest[after] == "(":
                end = matching(rest, after, "(", ")")
                if end < 0:
                    return False
                i = end + 1
            continue
        m = re.match(r"__attribute__\s*\(", rest[i:])
        if m:
            end = matching(rest, i + m.end() - 1, "(", ")")
            if end < 0:
                return False
            i = end + 1
            continue
        return False


def function_head(head):
    """For the text before a brace at namespace or class level: the offset in
    it of the function's parameter list, or None when it is no function."""
    start = 0
    m = re.match(r"\s*template\s*<", head)
    if m:
        depth = 0
        for k in range(m.end() - 1, len(head)):
            depth += {"<": 1, ">": -1}.get(head[k], 0)
            if depth == 0:
                start = k + 1
                break
    i = start
    while True:
        at = head.find("(", i)
        if at < 0:
            return None
        close = matching(head, at, "(", ")")
        if close < 0:
            return None
        before = re.sub(r"\boperator\s*(\(\)|\[\]|[^\w\s(]+)", "operator", head[start:at])
        lambda_ = before.rstrip().endswith("]")
        if "=" not in before and not lambda_ and qualifiers_only(head[close + 1:]):
            return at
        i = close + 1


def scope_of(head):
    """What a brace at namespace or class level opens: 'namespace', 'class',
    'function' (with the offset of its parameter list) or 'other'
    (initializers, enums)."""
    bare = re.sub(r"\[\[.*?\]\]", " ", head)
    if re.search(r"(^|[\s;])(inline\s+)?namespace\b[\w\s:]*$", bare) or re.search(r'\bextern\s*"\s*"\s*$', bare):
        return "namespace", None
    params = function_head(head)
    if params is not None:
        return "function", params
    flat = re.sub(r"\s*template\s*<.*?>", " ", bare, flags=re.S)
    if re.search(r"\benum\b", flat):
        return "other", None
    if re.search(r"\b(class|struct|union)\b", flat) and "=" not in flat:
        return "class", None
    return "other", None


NAME = re.compile(r"((?:[\w~]+\s*(?:<[^<>;{}()]*>)?\s*::\s*)*(?:operator\s*(?:\(\)|\[\]|[^\w\s(]+|\w+)|~?\w+))"
                  r"\s*(?:<[^<>;{}()]*>)?\s*$")


class Unreadable(Exception):
    pass


def functions(text):
    """Yields (name, first line, last line) for each function definition."""
    code = blank(text)
    line_of = []
    line = 1
    for ch in code:
        line_of.append(line)
        if ch == "\n":
            line += 1
    stack = []  # (kind, name, first line)
    head_start = 0
    for i, ch in enumerate(code):
        outer = not stack or stack[-1][0] in ("namespace", "class")
        if ch == "{":
            if not outer:
                stack.append(("block", None, 0))
                continue
            head = code[head_start:i]
            kind, params = scope_of(head)
            if kind == "function":
                close = matching(head, params, "(", ")")
                rest = head[close + 1:].lstrip()
                if rest.startswith(":") and not rest.startswith("::"):
                    # A constructor's initializer list: a brace right after
                    # a member's name initializes it; the body follows a
                    # closing bracket.
                    before = head.rstrip()
                    if not before.endswith((")", "}")):
                        stack.append(("init", None, 0))
                        continue
                found = NAME.search(head[:params])
                name = re.sub(r"\s+", "", found.group(1)) if found else "?"
                stack.append(("function", name, line_of[head_start + params]))
            else:
                stack.append((kind, None, 0))
            head_start = i + 1
        elif ch == "}":
            if not stack:
                raise Unreadable("a closing brace without an opening one at line %d" % line_of[i])
            kind, name, first = stack.pop()
            if kind == "function":
                yield name, first, line_of[i]
            if kind != "init" and (not stack or stack[-1][0] in ("namespace", "class")):
                head_start = i + 1
        elif ch == ";" and outer:
            head_start = i + 1
    if stack:
        raise Unreadable("%d braces left open at the end" % len(stack))


CATCH = re.compile(r"\bcatch\s*\(")

# What a catch block may do with the error it caught; one of these is enough.
# Logs it, or tells whoever asked: the process log, a loop's recurring
# failure, a message box to the user, an error answer to an HTTP client.
# (DebugTrace writes nothing: neither it nor its arguments count.)
LOGS = re.compile(r"\bDebug\s*::\s*PrintA?\s*\(|(?:\.|->)\s*Ignore\s*\(|\bMessageBox\s*\(|\bErrorResponse\s*\(")
# Rethrows, or throws an error of its own.
THROWS = re.compile(r"\bthrow\b")
# Returns a failure: false, FALSE, nullptr or an empty value ({}, Ref<T>(),
# TString<char>()); a string literal, the error's text, is looked at apart.
RETURNS_FAILURE = re.compile(r"\breturn\s+(?:false\b|FALSE\b|nullptr\b|\{\s*\}|[\w:]+\s*<[^;()]*>\s*\(\s*\)\s*;)")
RETURNS_TEXT = re.compile(r'\breturn\s+(?:L|u8|u|U)?"')
# Sets an error its caller reads: the system's last error, or an
# out-parameter (through a pointer: *why = ..., lookups->fault = ...).
SETS_ERROR = re.compile(r"\bSetLastError\s*\(|(?<![\w)\]\s])\s*\*\s*\w+\s*=(?!=)|\b\w+\s*->\s*\w+\s*=(?!=)")
NOT_CALLS = {"if", "while", "for", "switch", "sizeof", "decltype", "alignof", "noexcept", "DebugTrace"}
COMPARISONS = re.compile(r"==|!=|<=|>=")


def caught_name(declaration):
    """The name the catch gives what it caught ('' for ... or none)."""
    m = re.search(r"[\s&*](\w+)\s*$", declaration)
    if not m or m.group(1) in ("const", "volatile"):
        return ""
    return m.group(1)


def hands_on(body, name):
    """Whether the body hands the caught error on: assigns it (or what it
    holds) to something, passes it to a call, or returns it. A mention in a
    condition or in a DebugTrace does not count."""
    for m in re.finditer(r"(?<![\w.>])%s\b" % re.escape(name), body):
        start = max(body.rfind(c, 0, m.start()) for c in ";{}") + 1
        prefix = body[start:m.start()]
        if re.search(r"\breturn\b", prefix) or "=" in COMPARISONS.sub("", prefix):
            return True
        # The calls whose argument lists are open here, innermost first.
        depth = 0
        for k in range(len(prefix) - 1, -1, -1):
            if prefix[k] == ")":
                depth += 1
            elif prefix[k] == "(":
                if depth:
                    depth -= 1
                    continue
                word = re.search(r"(\w+)\s*$", prefix[:k])
                if word and word.group(1) not in NOT_CALLS:
                    return True
    return False


def silent_catches(text):
    """Yields the line of each catch block that swallows its error: it neither
    logs it, throws, returns a failure, sets an error its caller reads nor
    hands the error it caught on."""
    code = blank(text)
    for m in CATCH.finditer(code):
        close = matching(code, m.end() - 1, "(", ")")
        if close < 0:
            continue
        opening = re.match(r"\s*\{", code[close + 1:])
        if not opening:
            continue
        first = close + opening.end()
        last = matching(code, first, "{", "}")
        if last < 0:
            continue
        body = code[first + 1:last]
        name = caught_name(code[m.end():close])
        texts = [t for t in RETURNS_TEXT.finditer(body)
                 if text[first + 1 + t.end():first + 1 + body.find('"', t.end())].strip()]
        if (LOGS.search(body) or THROWS.search(body) or RETURNS_FAILURE.search(body) or texts
                or SETS_ERROR.search(body) or (name and hands_on(body, name))):
            continue
        yield code.count("\n", 0, m.start()) + 1


def left_out(rel, excluded):
    return any(rel == e or rel.startswith(e + os.sep) for e in excluded)


def sources(top, folders, excluded):
    for folder in folders:
        for where, dirs, files in os.walk(os.path.join(top, folder)):
            rel = os.path.relpath(where, top)
            if left_out(rel, excluded):
                dirs[:] = []
                continue
            dirs.sort()
            for f in sorted(files):
                if f.endswith(SOURCE_ENDINGS):
                    yield os.path.join(rel, f)


SYSTEM_PREFIXES = ("sys/", "linux/", "asm/", "bits/", "netinet/", "arpa/", "net/", "security/")
SYSTEM_HEADERS = {
    "unistd.h", "fcntl.h", "poll.h", "signal.h", "pwd.h", "grp.h", "shadow.h", "netdb.h", "dirent.h", "dlfcn.h",
    "termios.h", "pty.h", "syslog.h", "sched.h", "spawn.h", "ifaddrs.h", "pthread.h", "semaphore.h", "strings.h",
    "malloc.h", "alloca.h", "utmp.h", "utmpx.h", "crypt.h", "mntent.h", "glob.h", "fnmatch.h", "wordexp.h",
    "libgen.h", "utime.h", "aio.h", "mqueue.h", "execinfo.h", "link.h", "elf.h", "paths.h", "err.h", "sysexits.h",
    "ucontext.h", "resolv.h", "ftw.h", "langinfo.h", "iconv.h", "nl_types.h", "ulimit.h", "features.h", "endian.h",
    "byteswap.h", "ifaddrs.h", "mcheck.h", "sgtty.h", "stropts.h", "tar.h", "cpio.h", "ndbm.h", "search.h",
}
INCLUDE = re.compile(r"^[ \t]*#[ \t]*include(?:_next)?[ \t]*<([^>\n]+)>", re.M)


def is_system_header(name):
    name = name.strip()
    return name.startswith(SYSTEM_PREFIXES) or name in SYSTEM_HEADERS


def system_headers(text):
    """Yields (line, header) for each system header the text includes (not
    in a comment)."""
    code = blank(text, keep_directives=True)
    for m in INCLUDE.finditer(code):
        if is_system_header(m.group(1)):
            yield code.count("\n", 0, m.start()) + 1, m.group(1).strip()


def header_exceptions(markdown):
    """{source: {header, ...}} from the table after the heading that holds
    "System headers above"."""
    lines = markdown.splitlines()
    start = next((i for i, line in enumerate(lines)
                  if line.startswith("#") and "System headers above" in line), None)
    if start is None:
        raise ValueError("no heading holds \"System headers above\"")
    table = {}
    in_table = False
    for line in lines[start + 1:]:
        if line.startswith("#"):
            break
        if not line.startswith("|"):
            if in_table:
                break
            continue
        in_table = True
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 2 or set(cells[0]) <= set("-: "):
            continue
        where = re.findall(r"`([^`]+)`", cells[0])
        headers = re.findall(r"`<([^`>]+)>`", cells[1])
        if len(where) != 1 or not headers:
            continue
        table.setdefault(os.path.normpath(where[0]), set()).update(h.strip() for h in headers)
    if not table:
        raise ValueError("the table of exceptions after the heading is empty")
    return table


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("check", choices=("long-functions", "silent-catches", "system-headers"))
    parser.add_argument("--longest", type=int, default=120, help="lines a function may have")
    parser.add_argument("--exclude", action="append", default=[], help="a folder below TOP to leave out")
    parser.add_argument("--allow", action="append", default=[], metavar="FILE:FUNCTION",
                        help="a long function let be (long-functions)")
    parser.add_argument("--exceptions", metavar="FILE", help="the table of exceptions (system-headers)")
    parser.add_argument("top")
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args()
    excluded = {os.path.normpath(e) for e in args.exclude}
    allowed = set()
    for allow in args.allow:
        where, _, name = allow.partition(":")
        if not name:
            parser.error("--allow takes FILE:FUNCTION, not %r" % allow)
        allowed.add((os.path.normpath(where), name))
    allowed_seen = set()
    exceptions, used = {}, set()
    if args.check == "system-headers":
        if not args.exceptions:
            parser.error("system-headers takes --exceptions FILE")
        with open(os.path.join(args.top, args.exceptions), encoding="utf-8") as f:
            try:
                exceptions = header_exceptions(f.read())
            except ValueError as e:
                parser.error("%s: %s" % (args.exceptions, e))
    faults = []
    count = 0
    for rel in sources(args.top, args.folders, excluded):
        with open(os.path.join(args.top, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        count += 1
        if args.check == "long-functions":
            try:
                for name, first, last in functions(text):
                    length = last - first + 1
                    if length > args.longest and (rel, name) in allowed:
                        allowed_seen.add((rel, name))
                    elif length > args.longest:
                        faults.append("%s:%d: %s has %d lines (at most %d)" % (rel, first, name, length,
                                                                               args.longest))
            except Unreadable as e:
                faults.append("%s: cannot be read as C++: %s" % (rel, e))
        elif args.check == "system-headers":
            for line, header in system_headers(text):
                if header in exceptions.get(rel, ()):
                    used.add((rel, header))
                else:
                    faults.append("%s:%d: includes <%s>, a system header: call it through platform/, or list the "
                                  "exception in %s with why" % (rel, line, header, args.exceptions))
        else:
            for line in silent_catches(text):
                faults.append("%s:%d: a catch block that swallows its error: log it with \", ignoring\" and the "
                              "reason, or throw, return a failure or set an error the caller reads" % (rel, line))
    for where, name in sorted(allowed - allowed_seen if args.check == "long-functions" else ()):
        faults.append("%s: %s is let be long (--allow) but is not over %d lines: drop the exception" %
                      (where, name, args.longest))
    for where in sorted(exceptions):
        for header in sorted(exceptions[where]):
            if (where, header) not in used:
                faults.append("%s: listed in %s with <%s>, which it does not include: drop it from the list" %
                              (where, args.exceptions, header))
    for fault in faults:
        print(fault)
    what = {"long-functions": "functions over %d lines" % args.longest, "silent-catches": "silent catch blocks",
            "system-headers": "system headers outside the exceptions"}[args.check]
    let_be = " (%d let be by --allow)" % len(allowed_seen) if allowed_seen else ""
    if used:
        let_be = " (%d listed as exceptions in %d sources)" % (len(used), len({w for w, _ in used}))
    print("%d sources read, %d %s%s" % (count, len(faults), what, let_be))
    return 1 if faults or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
