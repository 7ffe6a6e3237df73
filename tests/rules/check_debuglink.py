"""debuglink: checks the shipped DLL against the debug file beside it.

  python3 tests/rules debuglink [--expect BREACHES] DLL DEBUG

The DLL carries no debugging sections (.debug_*), and its .gnu_debuglink section names DEBUG:
its file name, a NUL, padding to four bytes, then the CRC-32 of DEBUG's bytes, as GDB looks the
file up. Each breach is "SECTION" then the rule.
"""

import os
import struct
import zlib

from .pe import Image

LINK = ".gnu_debuglink"


def add_arguments(parser):
    parser.add_argument("dll")
    parser.add_argument("debug")


def check(args, report):
    image = Image(args.dll)
    for name, _ in image.sections:
        if name.startswith(".debug_"):
            report.breach(name, "the DLL carries no debugging sections")
    section = image.section(LINK)
    if section is None:
        report.breach(LINK, "names the debug file", "no such section")
        return ""
    data = section.get_data()[:section.Misc_VirtualSize]
    end = data.find(b"\0")
    name = data[:end].decode("utf-8", "replace") if end >= 0 else ""
    crc_at = (end + 1 + 3) // 4 * 4
    crc = struct.unpack("<I", data[crc_at:crc_at + 4])[0] if crc_at + 4 <= len(data) else None
    expected = os.path.basename(args.debug)
    if name != expected:
        report.breach(LINK, "names the debug file", f"names '{name}', not {expected}")
    with open(args.debug, "rb") as f:
        actual = zlib.crc32(f.read())
    if crc != actual:
        shown = "none" if crc is None else f"{crc:08x}"
        report.breach(LINK, "names the debug file by its CRC-32",
                      f"CRC {shown}, where {expected} has {actual:08x}")
    return f"no debugging sections; names {expected} (CRC {actual:08x})"
