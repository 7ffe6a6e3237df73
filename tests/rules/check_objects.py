#!/usr/bin/env python3
"""Reads the plug-in's object files and fails when one makes a Windows call but through the one
call table: what check_tree.py reads in the sources, as the compiler made it, and for every
function of <windows.h>, not only those of the list.

  python3 check_objects.py --nm NM --calls CALLS --table SOURCE [--layer LIBRARY]
                           [--expect SOURCE:NAME,...] OBJECT...

A Windows call is a reference to an import, __imp__Name@n (the Windows build), or to a function
that our layer, LIBRARY, exports (the native build). The object of the table's source, SOURCE
(frame/win32_calls.cpp), may refer only to the calls of the list, CALLS; every other object to
none. Each breach is printed as "object: what" and the exit status is 1 when there is one.
With --expect, the check's own test: the status is 0 only when the breaches are exactly those
listed, as the source's file name and the function's name.
"""

import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_tree import compare_breaches, list_names  # noqa: E402


def symbols(nm, path, *options):
    result = subprocess.run([nm, *options, path], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"check_objects: {nm} {path} failed: {result.stderr.strip()}")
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", required=True)
    parser.add_argument("--calls", required=True)
    parser.add_argument("--table", required=True)
    parser.add_argument("--layer")
    parser.add_argument("--expect")
    parser.add_argument("objects", nargs="+")
    args = parser.parse_args()

    calls = list_names(args.calls, rows=("QVK_WIN32_CALL",))
    layer_functions = set()
    if args.layer:  # its C functions: the Windows ones and its hooks
        layer_functions = {s for s in symbols(args.nm, args.layer, "-D", "--defined-only")
                           if not s.startswith("_")}
    breaches = []
    tables = 0
    for path in args.objects:
        source = source_of(path)
        is_table = source.endswith("/" + args.table)
        tables += is_table
        for name in sorted(windows_calls(args.nm, path, layer_functions)):
            if is_table and name in calls:
                continue
            what = ("the call table calls a function not in the list" if is_table else
                    "a Windows call not through the call table")
            breaches.append((os.path.basename(source), name, f"{path}: {what}: {name}"))
    if tables != 1:
        sys.exit(f"check_objects: {tables} objects of the table {args.table}, not one")
    for _, _, line in breaches:
        print(line)
    if args.expect is not None:
        found = {f"{source}:{name}" for source, name, _ in breaches}
        ok = compare_breaches("check_objects", set(args.expect.split(",")), found)
        print(f"check_objects: {'every planted breach reported' if ok else 'wrong report'}")
        return 0 if ok else 1
    if breaches:
        return 1
    print(f"check_objects: {len(args.objects)} objects make their Windows calls through the "
          f"table, which makes only the {len(calls)} of the list")
    return 0


if __name__ == "__main__":
    sys.exit(main())
