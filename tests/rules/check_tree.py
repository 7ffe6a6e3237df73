"""tree: reads the tree's C++ sources and fails on a breach of the rules of its shape.

  python3 tests/rules tree [--expect BREACHES] ROOT

The rules (docs/architecture.md):
  1. no conditional compilation in plugin/: no #if, #ifdef, #ifndef, #elif (one source, both
     builds);
  2. the plug-in makes every Windows call through its one call table, `os.Name(...)`: no name of
     a call of platform/win32_calls.def (nor its form without the A or W) is used in plugin/ but
     as a member of the table; only the table's own files (plugin/frame/win32_calls.*) expand
     the list; a function looked up with GetProcAddress is named by a string literal, and is
     one of the list;
  3. the frame includes nothing of a subsystem, a subsystem nothing of another subsystem, and
     the plug-in nothing of the tree but plugin/ and platform/win32.h;
  4. platform/ includes nothing but platform/;
  5. host/, tools/, bench/, fuzz/ and tests/ include nothing of plugin/ (but the plants of the
     compiler's check of table rows, tests/frame/signature_plants/, which are only compiled,
     never linked, and include plugin/frame/records.h alone), and qvk (tools/)
     nothing of platform/ but what holds on every system (platform/win32.h, which is
     <windows.h> there, and platform/shown_names.h): on Windows it is built without the layer;
  6. a test names no device of the machine: no path under /dev (nor Wine's Z:\\dev) in tests/
     or fuzz/ (scripts and CMake files too) but /dev/null, to read from or to send output to,
     /dev/full as the target of output, and /dev/shm, the system's scratch tmpfs, for a folder
     of the test's own; a test makes the FIFOs, sockets and devices it needs in its own folder;
  7. plugin/ leaves nothing out of the coverage figures: no gcovr marker (GCOVR_EXCL_...), in
     a comment or anywhere else, since gcovr reads the bare lines. A branch no test can take is
     stated as ALWAYS or NEVER (plugin/frame/checks.h), which the coverage build compiles away,
     and a branch a host can reach has a test.
Each breach is "path:line: rule: what". The check's own test is the planted tree,
tests/rules/planted, which is never part of the tree read, with its listing
tests/rules/planted/breaches.txt.

Sections: reading a source; the list of calls; the rules; the run.
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc", ".def", ".rc", ".rc.in")
TOP_FOLDERS = ("plugin", "platform", "host", "tools", "bench", "fuzz", "tests")
SUBSYSTEMS = ("frame", "stream", "filefacts", "dirsize", "filelist")
CALL_LIST = "platform/win32_calls.def"
CALL_TABLE = ("plugin/frame/win32_calls.h", "plugin/frame/win32_calls.cpp")
PLATFORM_FOR_PLUGIN = ("platform/win32.h",)
PLATFORM_FOR_TOOLS = ("platform/win32.h", "platform/shown_names.h")
SIGNATURE_PLANTS = "tests/frame/signature_plants/"  # rows built only to be refused
RECORDS = "plugin/frame/records.h"
RULES = "tests/rules"  # the checks, whose own text names what they look for
PLANTED = RULES + "/planted"
CONDITIONALS = ("if", "ifdef", "ifndef", "elif", "elifdef", "elifndef")
TEST_FOLDERS = ("tests", "fuzz")
TEST_SCRIPT_SUFFIXES = (".sh", ".cmake", ".py", "CMakeLists.txt")
COVERAGE_MARKER = re.compile(r"GCOVR_EXCL\w*")
# A path under /dev, spelled for Linux or as Wine's Z: drive shows it (in C++ text "\\\\"), not
# inside a longer path: its name under /dev, empty for /dev itself.
DEVICE_PATH = re.compile(r"(?<![\w.\\/])(?:/|\\{1,2})dev\b(?:(?:/|\\{1,2})([\w.+-]*))?")


# ---- Reading a source -------------------------------------------------------------------------
def split_source(text):
    """The text twice, line for line: with comments blanked (literals kept) and with comments
    and the insides of string and character literals blanked, so that neither a comment nor a
    literal is read as code."""
    code, bare = [], []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            code.append(" " * (end - i))
            bare.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            blank = re.sub(r"[^\n]", " ", text[i:end])
            code.append(blank)
            bare.append(blank)
            i = end
        elif c == '"' or (c == "'" and not in_number(text, i)):
            end = literal_end(text, i)
            raw = text[i:end]
            code.append(raw)
            bare.append(c + re.sub(r"[^\n]", " ", raw[1:-1]) + raw[-1:])
            i = end
        else:
            code.append(c)
            bare.append(c)
            i += 1
    return "".join(code), "".join(bare)


def in_number(text, i):
    """Whether the quote at i is a digit separator (1'000) rather than a character literal."""
    j = i
    while j > 0 and (text[j - 1].isalnum() or text[j - 1] in "_.'"):
        j -= 1
    return j < i and text[j].isdigit()


def literal_end(text, i):
    """The end of the string or character literal that opens at i (a raw string too)."""
    quote = text[i]
    if quote == '"' and i > 0 and text[i - 1] == "R":
        match = re.compile(r'"([^()\\\s]{0,16})\(').match(text, i)
        if match:
            end = text.find(")" + match.group(1) + '"', match.end())
            return len(text) if end < 0 else end + len(match.group(1)) + 2
    j = i + 1
    while j < len(text) and text[j] != quote and text[j] != "\n":
        j += 2 if text[j] == "\\" else 1
    return min(j + 1, len(text))


def directives(code):
    """(line, name, rest) of each preprocessor directive, continuation lines joined."""
    found = []
    lines = code.split("\n")
    k = 0
    while k < len(lines):
        start, line = k, lines[k]
        while line.endswith("\\") and k + 1 < len(lines):
            k += 1
            line = line[:-1] + lines[k]
        match = re.match(r"\s*#\s*(\w+)(.*)", line)
        if match:
            found.append((start + 1, match.group(1), match.group(2).strip()))
        k += 1
    return found


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


# ---- The list of calls ------------------------------------------------------------------------
def list_names(path, rows=("QVK_WIN32_CALL", "QVK_LAYER_CALL")):
    """The names of the rows of the list of calls at `path` (of the kinds of row given)."""
    with open(path, encoding="utf-8") as f:
        code, _ = split_source(f.read())
    code = "\n".join(l for l in code.split("\n") if not re.match(r"\s*#", l))
    names = set(re.findall(r"\b(?:%s)\s*\(\s*(\w+)" % "|".join(rows), code))
    if not names:
        sys.exit(f"no call found in {path}")
    return names


def call_names(root):
    """Every name that names a Windows call: those of the list's rows, and the forms without A
    or W that <windows.h> maps to them."""
    names = list_names(os.path.join(root, CALL_LIST))
    return names | {n[:-1] for n in names if re.search(r"[a-z][AW]$", n)}


# ---- The rules --------------------------------------------------------------------------------
def resolve(root, path, spelled):
    """The tree's file that `#include "spelled"` in `path` names (its own folder first, then the
    tree's root), as a path from the root; None for a header not of the tree."""
    for base in (os.path.dirname(os.path.join(root, path)), root):
        candidate = os.path.normpath(os.path.join(base, spelled))
        if os.path.isfile(candidate):
            relative = os.path.relpath(candidate, root).replace(os.sep, "/")
            return None if relative.startswith("../") else relative
    first = spelled.split("/")[0]
    return os.path.normpath(spelled).replace(os.sep, "/") if first in TOP_FOLDERS else None


def subsystem_of(path):
    parts = path.split("/")
    return parts[1] if len(parts) > 2 and parts[0] == "plugin" else None


def include_breach(path, header):
    """The rule an include of the tree's `header` in `path` breaks, or None."""
    top, target_top = path.split("/")[0], header.split("/")[0]
    if top == "plugin":
        own, theirs = subsystem_of(path), subsystem_of(header)
        if header == CALL_LIST:
            return None if path in CALL_TABLE else "only the call table expands the list of calls"
        if header in PLATFORM_FOR_PLUGIN:
            return None
        if theirs is None:
            return "the plug-in includes nothing of the tree but plugin/ and platform/win32.h"
        if theirs == own or theirs == "frame" and own in SUBSYSTEMS:
            return None
        if own == "frame":
            return "the frame includes no subsystem's header"
        return "a subsystem includes no other subsystem"
    if top == "platform" and target_top != "platform":
        return "the platform layer includes nothing but platform/"
    if top in ("host", "tools", "bench", "fuzz", "tests") and target_top == "plugin":
        if path.startswith(SIGNATURE_PLANTS) and header == RECORDS:
            return None
        return "host code includes nothing of the plug-in"
    if top == "tools" and target_top == "platform" and header not in PLATFORM_FOR_TOOLS:
        return "qvk includes nothing of the layer, which Windows builds lack"
    return None


def device_breaches(text):
    """(line, what) of each path under /dev in `text` that a test may not name."""
    found = []
    for match in DEVICE_PATH.finditer(text):
        name = match.group(1) or ""
        if name == "full" or name == "null":
            continue  # a read or output sent nowhere (or to a full disk): the node stays as it is
        if name == "shm":
            continue  # the scratch tmpfs, where a test makes a folder of its own
        found.append((line_of(text, match.start()), match.group()))
    return found


def check_script(root, path, breaches):
    """Rule 6 in a test's script or CMake file (comments included)."""
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        text = f.read()
    for line, what in device_breaches(text):
        breaches.append((f"{path}:{line}: a test names no device of the machine", f"names {what}"))


def check_file(root, path, calls, breaches):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        text = f.read()
    code, bare = split_source(text)
    top = path.split("/")[0]

    def breach(line, rule, what):
        breaches.append((f"{path}:{line}: {rule}", what))

    if top == "plugin":
        for match in COVERAGE_MARKER.finditer(text):
            breach(line_of(text, match.start()), "plugin/ leaves nothing out of the coverage figures",
                   f"marks {match.group()}")

    if top in TEST_FOLDERS and not path.startswith(RULES + "/"):
        for line, what in device_breaches(code):
            breach(line, "a test names no device of the machine", f"names {what}")

    for line, name, rest in directives(code):
        if top == "plugin" and name in CONDITIONALS:
            breach(line, "no conditional compilation in plugin/", f"#{name} {rest}".strip())
        if name not in ("include", "include_next"):
            continue
        match = re.match(r'"([^"]+)"|<([^>]+)>', rest)
        if not match:
            breach(line, "an include names its header", f"#{name} {rest}")
            continue
        header = resolve(root, path, match.group(1) or match.group(2))
        rule = header and include_breach(path, header)
        if rule:
            breach(line, rule, f"includes {header}")

    if top != "plugin":
        return
    for match in re.finditer(r"\b[A-Za-z_]\w*\b", bare):
        if match.group() not in calls:
            continue
        j = match.start() - 1
        while j >= 0 and bare[j].isspace():
            j -= 1
        if j >= 0 and (bare[j] == "." or bare[j - 1 : j + 1] == "->"):
            continue  # a row of the table, os.Name
        breach(line_of(bare, match.start()), "every Windows call goes through the call table",
               f"{match.group()} is used directly, not as os.{match.group()}")
    for match in re.finditer(r"\bGetProcAddress\s*\(", bare):
        argument = last_argument(code, bare, match.end())
        name = re.fullmatch(r'\s*"(\w+)"\s*', argument)
        if not name:  # a name the check cannot read could be any function
            breach(line_of(bare, match.start()), "every Windows call goes through the call table",
                   f"GetProcAddress finds a function by {argument.strip()!r}, not by a literal")
        elif name.group(1) not in calls:
            breach(line_of(bare, match.start()), "every Windows call goes through the call table",
                   f"GetProcAddress finds {name.group(1)}, which is not in the list of calls")


def last_argument(code, bare, start):
    """The text of the last argument of the call whose arguments begin at `start`."""
    depth, begin = 0, start
    for i in range(start, len(bare)):
        if bare[i] in "([{":
            depth += 1
        elif bare[i] in ")]}":
            if depth == 0:
                return code[begin:i]
            depth -= 1
        elif bare[i] == "," and depth == 0:
            begin = i + 1
    return ""


# ---- The run ----------------------------------------------------------------------------------
def sources(root):
    for top in TOP_FOLDERS:
        for folder, subfolders, files in os.walk(os.path.join(root, top)):
            relative = os.path.relpath(folder, root).replace(os.sep, "/")
            if relative == PLANTED:
                subfolders[:] = []
                continue
            subfolders.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES) or (
                    top in TEST_FOLDERS
                    and name.endswith(TEST_SCRIPT_SUFFIXES)
                    and not relative.startswith(RULES)
                ):
                    yield f"{relative}/{name}"


def add_arguments(parser):
    parser.add_argument("root", help="the tree's root")


def check(args, report):
    root = os.path.abspath(args.root)
    calls = call_names(root)
    breaches = []
    count = 0
    for path in sources(root):
        if path.endswith(SOURCE_SUFFIXES):
            check_file(root, path, calls, breaches)
        else:
            check_script(root, path, breaches)
        count += 1
    for where, what in breaches:
        report.add(where, what)
    return f"{count} sources keep the tree's rules ({len(calls)} call names)"
