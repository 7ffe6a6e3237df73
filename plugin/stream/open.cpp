// The folderitem methods that open or create a file and hand back a MegafileQVK on it, and the
// two resource-stream methods, which answer nil.
//
// Sections: the values handed to the system; the new stream on an opened handle; the two
// attempts (UTF-16 first, 8-bit second); the extension methods.
#include "plugin/frame/definitions.h"
#include "plugin/frame/host_entries.h"
#include "plugin/frame/strings.h"
#include "plugin/frame/win32_calls.h"
#include "plugin/stream/stream.h"

namespace qvk {
namespace {

// ---- The values handed to the system ----

// One row of the opening table: both attempts of one method pass the same values, with no
// security attributes and no template file.
struct OpenValues {
  DWORD access;                       // GENERIC_READ, and GENERIC_WRITE for a writable stream
  DWORD share;                        // what other openers may do meanwhile
  DWORD disposition;                  // OPEN_EXISTING or CREATE_ALWAYS
  DWORD flags;                        // flags and attributes
  decltype(&CreateFileWByName) wide;  // the UTF-16 call of the first attempt
};

HANDLE WideByTable(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templateFile) {
  return os.CreateFileW(name, access, share, security, disposition, flags, templateFile);
}

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr OpenValues kOpenReadWrite = {kReadWrite, 0, OPEN_EXISTING, 0, WideByTable};
constexpr OpenValues kOpenReadOnly = {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, WideByTable};
constexpr OpenValues kCreate = {kReadWrite, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                CreateFileWByName};

bool Opened(HANDLE file) { return file != nullptr && file != INVALID_HANDLE_VALUE; }

// ---- The new stream on an opened handle ----

// A new MegafileQVK that owns `file`, carrying the one reference the host gave with it; CanWrite
// says whether `v` opened it for writing. When the host gives no instance, `file` is closed and
// the answer is nil.
REALobject NewStreamOnHandle(HANDLE file, const OpenValues& v) {
  REALobject stream = entry::PluginNewInstance("MegafileQVK");
  if (!stream) {
    os.CloseHandle(file);
    return nullptr;
  }
  StreamData* data = StreamDataOf(stream);
  data->FileHandle = file;
  data->CanWrite = (v.access & GENERIC_WRITE) != 0 ? 1 : 0;
  return stream;
}

// ---- The two attempts ----

// The UTF-16 attempt, on the path's UTF-16 form. Nil when it has none or nothing opened.
REALobject OpenWide(REALstring path, const OpenValues& v) {
  OwnedUtf16 wide = WidePathCopy(path);
  if (!wide) return nullptr;
  HANDLE file = v.wide(wide.get(), v.access, v.share, nullptr, v.disposition, v.flags, nullptr);
  return Opened(file) ? NewStreamOnHandle(file, v) : nullptr;
}

// The 8-bit attempt, on the path in the system encoding. Nil, with no attempt made, when that
// is not a whole 8-bit path (NarrowPath); nil when nothing opened.
REALobject OpenNarrow(REALstring path, const OpenValues& v) {
  OwnedString narrow(NarrowPath(path));
  if (!narrow) return nullptr;
  HANDLE file = os.CreateFileA(StringText(narrow.get()), v.access, v.share, nullptr, v.disposition,
                               v.flags, nullptr);
  return Opened(file) ? NewStreamOnHandle(file, v) : nullptr;
}

// A stream on the item's file: the UTF-16 attempt first, the 8-bit attempt when that gives no
// stream, both on the one path the host gave (FolderItemPath). The UTF-16 copy is made from the
// path as the host gives it, before any conversion to the system encoding, so that a name the
// system code page cannot hold still opens. Nil for a nil item, when the host gives no whole
// path, or when neither attempt gives a stream; no error reaches host code.
REALobject OpenStream(REALfolderItem item, const OpenValues& v) {
  OwnedString path(FolderItemPath(item));
  if (!path) return nullptr;
  if (REALobject stream = OpenWide(path.get(), v)) return stream;
  return OpenNarrow(path.get(), v);
}

}  // namespace

// ---- folderitem extension methods ----

// The existing file, for reading and writing without sharing when `write` is set, for reading
// with others who only read otherwise; nil when it cannot be had.
REALobject folderitem_OpenAsMegafileQVK(REALfolderItem item, HostBoolean write) {
  return OpenStream(item, IsTrue(write) ? kOpenReadWrite : kOpenReadOnly);
}

// The file made anew, or emptied when it exists, for reading and writing without sharing; nil
// when it cannot be had. The Mac type and creator are not used.
REALobject folderitem_CreateMegafileQVK(REALfolderItem item, REALstring, REALstring) {
  return OpenStream(item, kCreate);
}

// No resource streams on this platform: nil, and no file is touched.
REALobject folderitem_OpenAsResStreamQVK(REALfolderItem, HostBoolean) { return nullptr; }
REALobject folderitem_CreateResStreamQVK(REALfolderItem, REALstring, REALstring) { return nullptr; }

}  // namespace qvk
