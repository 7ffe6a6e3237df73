// The 8-bit encodings the host knows: one row per Windows ANSI code page, with the host's
// encoding value for it, as both builds' conversions (encoding_posix.cpp, encoding_windows.cpp)
// and the leak reports read them.
#include "host/host_internal.h"

namespace host {
namespace {

// The host numbers its encodings as the Mac OS Text Encoding Converter does: the Windows
// encodings from 0x500, the DOS ones (the Asian double-byte code pages among them) from 0x400.
constexpr CodePage kCodePages[] = {
    {kEncodingWindowsLatin1, 1252, "CP1252", "Windows-1252"},
    {0x501, 1250, "CP1250", "Windows-1250"},
    {0x502, 1251, "CP1251", "Windows-1251"},
    {0x503, 1253, "CP1253", "Windows-1253"},
    {0x504, 1254, "CP1254", "Windows-1254"},
    {0x505, 1255, "CP1255", "Windows-1255"},
    {0x506, 1256, "CP1256", "Windows-1256"},
    {0x507, 1257, "CP1257", "Windows-1257"},
    {0x508, 1258, "CP1258", "Windows-1258"},
    {0x41D, 874, "CP874", "Windows-874"},
    {0x420, 932, "CP932", "Windows-932"},  // Japanese (Shift JIS)
    {0x421, 936, "CP936", "Windows-936"},  // Simplified Chinese (GBK)
    {0x422, 949, "CP949", "Windows-949"},  // Korean
    {0x423, 950, "CP950", "Windows-950"},  // Traditional Chinese (Big5)
    {kEncodingUTF8, 65001, "UTF-8", "UTF-8"},
};

}  // namespace

const CodePage* codePageOfEncoding(uint32_t encoding) {
  for (const CodePage& c : kCodePages)
    if (c.encoding == encoding) return &c;
  return nullptr;
}

const CodePage* codePageNumbered(unsigned number) {
  for (const CodePage& c : kCodePages)
    if (c.number == number) return &c;
  return nullptr;
}

}  // namespace host
