"""compiles: builds a source once as it stands and once for each planted line, which must stop
the compiler at that line: what a mistake in a table or a test control does to the build.

  python3 tests/rules compiles [--expect BREACHES] SOURCE -- COMPILER ARGUMENT...

A planted line is a comment `// plant: CODE`; its build has CODE in its place, alone, and is
run as COMPILER ARGUMENT... -fsyntax-only on the copy. Each plant the compiler refuses is
"source:line: refused" (the line of the first error, which must be the plant's), with the
compiler's message; the source as it stands must compile ("source: does not compile as it
stands" otherwise). The source is named by its file name.
"""

import os
import re
import subprocess
import tempfile

PLANT = re.compile(r"^(\s*)// plant: (.*)$")


def add_arguments(parser):
    parser.add_argument("source")
    parser.add_argument("command", nargs="+", help="the compiler and its arguments, after --")


def build(command, text, name):
    """The compiler's first error on text, as (line, message); None when it compiles."""
    with tempfile.TemporaryDirectory(prefix="qvk-compiles-") as folder:
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        result = subprocess.run([*command, "-fsyntax-only", path], capture_output=True,
                                text=True, env={**os.environ, "LC_ALL": "C"})
    if result.returncode == 0:
        return None
    for line in result.stderr.splitlines():
        found = re.match(re.escape(path) + r":(\d+):(?:\d+:)? error: (.*)", line)
        if found:
            return int(found.group(1)), found.group(2)
    return 0, result.stderr.strip().splitlines()[-1] if result.stderr.strip() else "failed"


def check(args, report):
    name = os.path.basename(args.source)
    with open(args.source, encoding="utf-8") as f:
        lines = f.read().split("\n")
    failed = build(args.command, "\n".join(lines), name)
    if failed:
        report.breach(name, "does not compile as it stands", f"line {failed[0]}: {failed[1]}")
        return "no plants"
    plants = 0
    for number, line in enumerate(lines, 1):
        planted = PLANT.match(line)
        if not planted:
            continue
        plants += 1
        text = lines[:number - 1] + [planted.group(1) + planted.group(2)] + lines[number:]
        failed = build(args.command, "\n".join(text), name)
        if failed:
            report.breach(f"{name}:{failed[0]}", "refused", failed[1])
    return f"{plants} plants, each refused"
