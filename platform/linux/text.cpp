// The layer's 8-bit code page.
//
// What may be here: the calls that ask about the code page the 8-bit calls take their text in.
// That code page is UTF-8 (paths.cpp): no byte of it begins a double-byte character in the
// sense of the ANSI code pages 932, 936, 949 and 950, and no byte of a character of more than
// one byte is ASCII, so a backslash byte is always a backslash.
#include "platform/linux/internal.h"

namespace qvk::layer {

// As Windows answers it when the ANSI code page is UTF-8: false for every byte.
BOOL PosixIsDBCSLeadByte(BYTE) { return FALSE; }

}  // namespace qvk::layer
