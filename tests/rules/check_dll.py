"""dll: checks the product DLL as the host and Windows see it.

  python3 tests/rules dll --calls CALLS --baseline BASELINE [--expect BREACHES] DLL

Exactly one export, the undecorated REALPluginMain; imports from KERNEL32.dll and msvcrt.dll
only; and from KERNEL32 only the calls of the one list (CALLS, platform/win32_calls.def) and
what the static runtime imports by itself, which is what BASELINE, a DLL built with the same
settings and no code of ours, imports. Each breach is "export NAME", "exports" or "DLL FUNCTION",
then the rule.
"""

import sys

from .check_tree import list_names
from .pe import Image

ALLOWED = ("KERNEL32.dll", "msvcrt.dll")
EXPORT = "REALPluginMain"


def add_arguments(parser):
    parser.add_argument("--calls", required=True, help="the list of calls")
    parser.add_argument("--baseline", required=True, help="a DLL of the static runtime alone")
    parser.add_argument("dll")


def check(args, report):
    image = Image(args.dll)
    check_exports(image, report)
    calls = list_names(args.calls, rows=("QVK_WIN32_CALL",))
    runtime = set(Image(args.baseline).imports())
    imports = image.imports()
    if not imports:
        sys.exit(f"dll: no import table found in {args.dll}")
    from_runtime = []
    for dll, function in imports:
        where = f"{dll} {function}"
        if dll not in ALLOWED:
            report.breach(where, "imports only from KERNEL32.dll and msvcrt.dll")
        elif dll == "KERNEL32.dll" and function not in calls:
            if (dll, function) in runtime:
                from_runtime.append(function)
            else:
                report.breach(where, "imports from KERNEL32.dll only the list's calls and the "
                              "runtime's")
    return (f"one export, {EXPORT}; KERNEL32 imports beside the list, all of the runtime: "
            f"{', '.join(from_runtime)}")


def check_exports(image, report):
    addresses, names = image.exports()
    if addresses != 1 or len(names) != 1:
        report.breach("exports", f"one export, {EXPORT}",
                      f"{addresses} addresses and {len(names)} names ({', '.join(names)})")
    for name in names:
        if name != EXPORT:
            report.breach(f"export {name}", f"the only export is {EXPORT}")
