"""A Windows DLL as the checks read it, through pefile: its header, sections, imports and
exports, its COFF symbol table (in the debug file, or in a DLL not stripped) and its bytes."""

import struct
import subprocess
import sys

import pefile

FUNCTION = 0x20  # the COFF type of a function symbol


class Image:
    def __init__(self, path):
        self.path = path
        try:
            self.pe = pefile.PE(path)
        except (OSError, pefile.PEFormatError) as error:
            sys.exit(f"cannot read {path}: {error}")
        self.base = self.pe.OPTIONAL_HEADER.ImageBase
        self.strings = self._string_table()
        self.sections = [(self._section_name(s), s) for s in self.pe.sections]

    # ---- The header and the tables ------------------------------------------------------------
    def header(self, field):
        return getattr(self.pe.OPTIONAL_HEADER, field)

    def section(self, name):
        """The section header of that name, or None."""
        return next((s for n, s in self.sections if n == name), None)

    def imports(self):
        """(DLL, function) of each import, in the tables' order; by ordinal, "#n"."""
        found = []
        for entry in getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", []):
            dll = entry.dll.decode("ascii", "replace")
            for item in entry.imports:
                name = f"#{item.ordinal}" if item.import_by_ordinal else item.name.decode()
                found.append((dll, name))
        return found

    def has_delayed_imports(self):
        entry = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]
        return self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[entry].Size != 0

    def exports(self):
        """The number of the export table's addresses and its names."""
        table = getattr(self.pe, "DIRECTORY_ENTRY_EXPORT", None)
        if table is None:
            return 0, []
        names = [e.name.decode("ascii", "replace") for e in table.symbols if e.name]
        return table.struct.NumberOfFunctions, names

    # ---- Symbols ------------------------------------------------------------------------------
    def symbols(self):
        """(name, section name, address, is a function) of each symbol that lies in a section;
        the address as the loaded DLL has it (image base included)."""
        data = self.pe.__data__
        start = self.pe.FILE_HEADER.PointerToSymbolTable
        count = self.pe.FILE_HEADER.NumberOfSymbols
        found = []
        i = 0
        while i < count:
            record = data[start + 18 * i:start + 18 * (i + 1)]
            raw, value, number, kind, _, aux = struct.unpack("<8sIhHBB", record)
            i += 1 + aux
            if not 0 < number <= len(self.sections):
                continue  # absolute, debugging or undefined
            name, section = self.sections[number - 1]
            found.append((self._symbol_name(raw), name, self.base + section.VirtualAddress + value,
                          kind == FUNCTION))
        return found

    def words(self, address, count):
        """The 32-bit words of the loaded DLL from `address` on."""
        data = self.pe.get_data(address - self.base, 4 * count)
        return list(struct.unpack(f"<{len(data) // 4}I", data[:len(data) // 4 * 4]))

    def _string_table(self):
        data = self.pe.__data__
        start = self.pe.FILE_HEADER.PointerToSymbolTable
        if start == 0:
            return b""  # no symbols, and no string table
        # Stripped of its symbols, the table still holds the names of the long sections.
        at = start + 18 * self.pe.FILE_HEADER.NumberOfSymbols
        size = struct.unpack("<I", data[at:at + 4])[0] if at + 4 <= len(data) else 0
        return bytes(data[at:at + size])

    def _string(self, offset):
        end = self.strings.find(b"\0", offset)
        return self.strings[offset:end if end >= 0 else None].decode("utf-8", "replace")

    def _symbol_name(self, raw):
        if raw[:4] == b"\0\0\0\0":
            return self._string(struct.unpack("<I", raw[4:])[0])
        return raw.rstrip(b"\0").decode("utf-8", "replace")

    def _section_name(self, section):
        name = section.Name.rstrip(b"\0").decode("utf-8", "replace")
        return self._string(int(name[1:])) if name[1:].isdigit() and self.strings else name


def disassembly(objdump, path):
    """(address, instruction) of each instruction of the DLL's code, as the toolchain's
    disassembler reads it."""
    result = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-j", ".text", path],
                            capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{objdump} -d {path} failed: {result.stderr.strip()}")
    found = []
    for line in result.stdout.splitlines():
        address, tab, instruction = line.partition(":\t")
        if tab and address.strip() and all(c in "0123456789abcdef" for c in address.strip()):
            found.append((int(address, 16), instruction.strip()))
    return found
