"""loadable: checks that the DLL as shipped loads and runs on the hosts' Windows, 2000 and XP
included.

  python3 tests/rules loadable --objdump OBJDUMP --debug-file DEBUG --functions FUNCTIONS
                               [--expect BREACHES] DLL

  1. imports: only KERNEL32.dll and msvcrt.dll, by name, each function on the kept list of
     what Windows 2000 has (FUNCTIONS); no delayed imports; a subsystem version the system
     accepts;
  2. no thread-local data: a DLL that LoadLibrary brings in on XP gets no slot for it, so code
     reading it reads another module's data. The .tls section holds only the runtime's two
     markers, no variable lies in it, there is no emulated one (__emutls_v.*), and no code
     reads the thread's TLS array (%fs:0x2c);
  3. x87 floating point only: no SSE or MMX instruction in the code;
  4. no static constructors: the constructor and destructor lists and the runtime's
     initializer tables hold the runtime's own entries only.
The symbols come from the debug file (the DLL itself is stripped), the bytes from the DLL, the
instructions from the toolchain's disassembler. Each breach is "where: rule": the import
("DLL FUNCTION"), the header field, the section, the symbol or the function the code lies in.
"""

import bisect
import re

from .pe import Image, disassembly

# What the compiler's runtime brings into every DLL, and nothing of ours.
RUNTIME_TLS_BYTES = 8  # _tls_start and _tls_end
RUNTIME_TLS_SYMBOLS = {"__tls_start", "__tls_end", "___tls_start__", "___tls_end__"}
RUNTIME_LISTS = (  # the list's first symbol, its end (None: up to a 0), the runtime's entries
    ("the constructor list", "__CTOR_LIST__", None, {"_register_frame_ctor"}),
    ("the destructor list", "__DTOR_LIST__", None, set()),
    ("the C initializers", "___xi_a", "___xi_z", {"_pre_c_init"}),
    ("the C++ initializers", "___xc_a", "___xc_z", set()),
)
ALLOWED = ("kernel32.dll", "msvcrt.dll")
WINDOWS_2000 = (5, 0)
SSE = re.compile(r"%xmm|%ymm|%mm[0-7]|mxcsr|emms")


def add_arguments(parser):
    parser.add_argument("--objdump", required=True, help="the toolchain's objdump")
    parser.add_argument("--debug-file", required=True, help="the DLL's symbols")
    parser.add_argument("--functions", required=True, help="what Windows 2000 has")
    parser.add_argument("dll")


def check(args, report):
    image, debug = Image(args.dll), Image(args.debug_file)
    symbols = debug.symbols()
    imported = check_imports(image, kept_functions(args.functions), report)
    check_header(image, report)
    functions = Functions(symbols)
    check_thread_data(debug, symbols, report)
    check_code(disassembly(args.objdump, args.dll), functions, report)
    check_constructors(image, symbols, functions, report)
    return (f"loadable on Windows 2000 and later: {imported} imports, all on the list; no "
            "thread-local data; x87 floating point only; no static constructors")


def kept_functions(path):
    with open(path, encoding="utf-8") as f:
        rows = [l.split() for l in f if l.strip() and not l.startswith("#")]
    return {(dll.lower(), function) for dll, function in rows}


# ---- 1. Imports -------------------------------------------------------------------------------
def check_imports(image, kept, report):
    imported = 0
    for dll, function in image.imports():
        where = f"{dll} {function}"
        if dll.lower() not in ALLOWED:
            report.breach(where, "imports only from KERNEL32.dll and msvcrt.dll, which every "
                          "host's Windows has")
        elif function.startswith("#"):
            report.breach(where, "imports by name: the ordinals differ between Windows versions")
        else:
            imported += 1
            if (dll.lower(), function) not in kept:
                report.breach(where, "imports only what Windows 2000 has")
    if imported == 0:
        report.breach("imports", "imports by name", "no imported function in the import tables")
    if image.has_delayed_imports():
        report.breach("delayed imports", "no delayed imports")
    return imported


def check_header(image, report):
    for field in ("Subsystem", "OperatingSystem"):
        version = (image.header(f"Major{field}Version"), image.header(f"Minor{field}Version"))
        if version > WINDOWS_2000:
            report.breach(f"header {field}", "asks for no Windows later than 2000 (5.0)",
                          "%d.%d" % version)


# ---- 2. Thread-local data ---------------------------------------------------------------------
def check_thread_data(debug, symbols, report):
    tls = debug.section(".tls")
    if tls is not None and tls.Misc_VirtualSize > RUNTIME_TLS_BYTES:
        report.breach(".tls", "holds only the runtime's markers",
                      f"{tls.Misc_VirtualSize} bytes where the runtime's take {RUNTIME_TLS_BYTES}:"
                      " a thread_local or __declspec(thread) variable")
    for name, section, _, _ in symbols:
        if section == ".tls" and name not in RUNTIME_TLS_SYMBOLS and not name.startswith(".tls"):
            report.breach(name, "no thread-local variable", "in .tls")
        elif name.startswith("___emutls_v."):
            report.breach(name, "no thread-local variable", "emulated TLS")


# ---- 2, 3. The code ---------------------------------------------------------------------------
class Functions:
    """The function a code address lies in, for the breaches' names."""

    def __init__(self, symbols):
        found = sorted((address, name) for name, _, address, function in symbols if function)
        self.addresses = [address for address, _ in found]
        self.names = [name for _, name in found]
        self.at_address = {address: name for address, name in found}

    def around(self, address):
        i = bisect.bisect_right(self.addresses, address) - 1
        return self.names[i] if i >= 0 else f"the code at {address:#x}"


def check_code(instructions, functions, report):
    for address, instruction in instructions:
        if "%fs:0x2c" in instruction:
            report.breach(functions.around(address), "reads no thread's TLS array", instruction)
        if SSE.search(instruction):
            report.breach(functions.around(address), "x87 floating point only", instruction)


# ---- 4. Static constructors -------------------------------------------------------------------
def check_constructors(image, symbols, functions, report):
    for kind in (".ctors", ".dtors", ".init_array", ".fini_array"):
        if image.section(kind) is not None:
            report.breach(kind, "no static constructors", f"the DLL has a {kind} section")
    value = {name: address for name, _, address, _ in symbols}
    for what, first, last, allowed in RUNTIME_LISTS:
        if first not in value:
            report.breach(first, "no static constructors", "no such symbol in the debug file")
            continue
        if last is None:  # past the -1 that heads the list, up to its 0
            words = image.words(value[first] + 4, 256)
            words = words[:words.index(0)] if 0 in words else words
        else:
            words = [w for w in image.words(value[first], (value[last] - value[first]) // 4) if w]
        for word in words:
            name = functions.at_address.get(word, f"the code at {word:#x}")
            if name not in allowed:
                report.breach(name, "no static constructors", f"in {what}")
