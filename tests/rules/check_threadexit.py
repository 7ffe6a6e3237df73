"""threadexit: reads objects of the layer and the host and fails when one registers a destructor
for a thread's end: a thread-local object with a destructor.

  python3 tests/rules threadexit --nm NM [--expect BREACHES] OBJECT...

The first use of such an object in a thread registers its destructor (__cxa_thread_atexit),
which allocates; when that allocation fails the C library ends the whole process ("failed to
register TLS destructor") instead of letting the call answer ERROR_NOT_ENOUGH_MEMORY. A
reference to the registration is the breach, named "source:__cxa_thread_atexit: rule", the
source by its file name.
"""

import os
import re

from .check_objects import source_of, symbols

REGISTRATION = re.compile(r"_*cxa_thread_atexit(_impl)?")


def add_arguments(parser):
    parser.add_argument("--nm", required=True)
    parser.add_argument("objects", nargs="+")


def check(args, report):
    for path in args.objects:
        for symbol in sorted(set(symbols(args.nm, path, "-u"))):
            if REGISTRATION.fullmatch(symbol):
                report.breach(f"{os.path.basename(source_of(path))}:{symbol.lstrip('_')}",
                              "no thread-local object has a destructor", path)
    return f"{len(args.objects)} objects register nothing for a thread's end"
