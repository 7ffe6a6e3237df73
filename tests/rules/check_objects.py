"""objects: reads the plug-in's object files and fails when one makes a Windows call but through
the one call table: what the tree check reads in the sources, as the compiler made it, and for
every function of <windows.h>, not only those of the list.

  python3 tests/rules objects --nm NM --calls CALLS --table SOURCE [--layer LIBRARY]
                              [--expect BREACHES] OBJECT...

A Windows call is a reference to an import, __imp__Name@n (the Windows build), or to a function
that our layer, LIBRARY, exports (the native build). The object of the table's source, SOURCE
(frame/win32_calls.cpp), may refer only to the calls of the list, CALLS; every other object to
none. Each breach is "source:function: rule", the source by its file name.
"""

import os
import re
import subprocess
import sys

from .check_tree import list_names


def symbols(nm, path, *options):
    result = subprocess.run([nm, *options, path], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"objects: {nm} {path} failed: {result.stderr.strip()}")
    return [line.split()[-1] for line in result.stdout.splitlines() if line.strip()]


def windows_calls(nm, path, layer_functions):
    """The names of the Windows functions the object refers to."""
    found = set()
    for symbol in symbols(nm, path, "-u"):
        imported = re.fullmatch(r"__imp__?([A-Za-z_]\w*?)(?:@\d+)?", symbol)
        if imported:
            found.add(imported.group(1))
        elif symbol in layer_functions:
            found.add(symbol)
    return found


def source_of(path):
    """The source an object was made from: frame/win32_calls.cpp for .../win32_calls.cpp.obj."""
    return re.sub(r"\.(o|obj)$", "", path.replace(os.sep, "/"))


def add_arguments(parser):
    parser.add_argument("--nm", required=True)
    parser.add_argument("--calls", required=True)
    parser.add_argument("--table", required=True)
    parser.add_argument("--layer")
    parser.add_argument("objects", nargs="+")


def check(args, report):
    calls = list_names(args.calls, rows=("QVK_WIN32_CALL",))
    layer_functions = set()
    if args.layer:  # its C functions: the Windows ones and its hooks
        layer_functions = {s for s in symbols(args.nm, args.layer, "-D", "--defined-only")
                           if not s.startswith("_")}
    tables = 0
    for path in args.objects:
        source = source_of(path)
        is_table = source.endswith("/" + args.table)
        tables += is_table
        for name in sorted(windows_calls(args.nm, path, layer_functions)):
            if is_table and name in calls:
                continue
            rule = ("the call table calls only the functions of the list" if is_table else
                    "every Windows call goes through the call table")
            report.breach(f"{os.path.basename(source)}:{name}", rule, path)
    if tables != 1:
        sys.exit(f"objects: {tables} objects of the table {args.table}, not one")
    return (f"{len(args.objects)} objects make their Windows calls through the table, which "
            f"makes only the {len(calls)} of the list")
