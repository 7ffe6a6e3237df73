// qvk_limits: measures the limits the reference states, through the registered members as host
// code meets them, and prints each figure with how it was found. Run it as the Windows build
// under Wine for the figures of a 32-bit host:
//
//   build/win32/wine-run build/win32/bin/qvk_limits.exe
//   build/native/bin/qvk_limits          (the file cut short by another program, natively)
//
// Sections: the FileListQVK snapshot in a 32-bit address space; names through the 8-bit search;
// folders the system code page cannot name; paths past the Windows limit; a file cut short
// while it is read; CompressedFileLengthQVK of a folder; opening a read-only file for writing.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/platform_calls.h"
#include "platform/win32.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using host::ObjectRef;
using host::Value;
namespace fs = std::filesystem;

host::Host* gHost = nullptr;
host::Host& H() { return *gHost; }

fs::path Path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string Utf8(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

void Put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

ObjectRef Item(const fs::path& p) { return H().folderItem(Utf8(p)); }

ObjectRef List(const fs::path& folder) {
  return H().newInstance("FileListQVK", {Value(Item(folder))});
}
int Count(const ObjectRef& list) { return H().get(list, "Count").asInteger(); }

bool Update(const fs::path& folder) {
  ObjectRef size = H().newInstance("DirectorySizeQVK");
  return H().call(size, "Update", {Value(Item(folder)), Value(true), Value(0)}).asBoolean();
}

// ---- The FileListQVK snapshot in a 32-bit address space --------------------------------------
// A folder of any size, made up by the search: the plug-in's own count and fill passes run over
// gEntries entries, and its one GlobalAlloc for the snapshot is the real one.

int64_t gEntries = 0;  // entries the made-up folder holds
int64_t gHanded = 0;   // entries handed out by the current search
SIZE_T gLargest = 0;   // the largest GlobalAlloc request seen
HANDLE const kSearch = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x5EA2C4));

void FillEntry(WIN32_FIND_DATAW* found) {
  *found = WIN32_FIND_DATAW{};
  found->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  std::string name = "entry" + std::to_string(gHanded);
  for (size_t i = 0; i < name.size(); ++i) found->cFileName[i] = static_cast<WCHAR>(name[i]);
}
HANDLE WINAPI MadeUpFirst(LPCWSTR, WIN32_FIND_DATAW* found) {
  gHanded = 0;
  if (gEntries == 0) return INVALID_HANDLE_VALUE;
  FillEntry(found);
  return kSearch;
}
BOOL WINAPI MadeUpNext(HANDLE, WIN32_FIND_DATAW* found) {
  if (++gHanded >= gEntries) return FALSE;
  FillEntry(found);
  return TRUE;
}
BOOL WINAPI MadeUpClose(HANDLE) { return TRUE; }

typedef decltype(&GlobalAlloc) GlobalAllocFn;
GlobalAllocFn gGlobalAlloc = nullptr;
HGLOBAL WINAPI RecordingGlobalAlloc(decltype(GMEM_FIXED) flags, SIZE_T bytes) {
  if (bytes > gLargest) gLargest = bytes;
  return gGlobalAlloc(flags, bytes);
}

// Count of a FileListQVK over a made-up folder of `entries`, and the snapshot request it made.
int MadeUpListCount(const fs::path& folder, int64_t entries, SIZE_T* request) {
  host::Platform& p = H().platform();
  p.replace(host::Call::FindFirstFileW, reinterpret_cast<void*>(&MadeUpFirst));
  p.replace(host::Call::FindNextFileW, reinterpret_cast<void*>(&MadeUpNext));
  p.replace(host::Call::FindClose, reinterpret_cast<void*>(&MadeUpClose));
  gGlobalAlloc = reinterpret_cast<GlobalAllocFn>(p.original(host::Call::GlobalAlloc));
  p.replace(host::Call::GlobalAlloc, reinterpret_cast<void*>(&RecordingGlobalAlloc));
  gEntries = entries;
  gLargest = 0;
  int count = Count(List(folder));
  if (request) *request = gLargest;
  p.clear();
  return count;
}

void SnapshotLimit(const fs::path& scratch) {
  std::printf("== FileListQVK: the snapshot in a 32-bit address space\n");
  SIZE_T one = 0, thousand = 0;
  MadeUpListCount(scratch, 1, &one);
  MadeUpListCount(scratch, 1000, &thousand);
  SIZE_T perEntry = (thousand - one) / 999;
  std::printf(
      "snapshot request: %zu bytes for 1 entry, %zu for 1,000: %zu bytes an entry, room "
      "for %zu more\n",
      static_cast<size_t>(one), static_cast<size_t>(thousand), static_cast<size_t>(perEntry),
      static_cast<size_t>(one / perEntry - 1));
#ifndef _WIN32
  std::printf("the address-space limit is measured by the Windows build\n");
#else
  // The largest block GlobalAlloc gives in this process, to 1 MiB.
  SIZE_T low = 0, high = SIZE_T(1) << 31;
  while (high - low > (SIZE_T(1) << 20)) {
    SIZE_T mid = low + (high - low) / 2;
    HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, mid);
    if (block) {
      GlobalFree(block);
      low = mid;
    } else {
      high = mid;
    }
  }
  std::printf("largest GlobalAlloc block in this process: %.1f MiB (%zu bytes, to 1 MiB)\n",
              low / 1048576.0, static_cast<size_t>(low));
  int64_t predicted = static_cast<int64_t>(low / perEntry) - 10;
  // The exact boundary, from the prediction: the largest folder whose snapshot can be had.
  int64_t good = predicted - 2000, bad = predicted + 2000;
  if (MadeUpListCount(scratch, good, nullptr) != good) good = 0;
  while (MadeUpListCount(scratch, bad, nullptr) == bad) bad += 2000;
  while (bad - good > 1) {
    int64_t mid = good + (bad - good) / 2;
    (MadeUpListCount(scratch, mid, nullptr) == mid ? good : bad) = mid;
  }
  std::printf(
      "largest folder a FileListQVK holds here: %lld entries (Count %lld); one more "
      "reads as empty (Count %d)\n",
      static_cast<long long>(good), static_cast<long long>(good),
      MadeUpListCount(scratch, good + 1, nullptr));
#endif
}

// ---- Names through the 8-bit search -----------------------------------------------------------
std::string Hex(const std::string& bytes) {
  std::string out;
  char b[8];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
    out += b;
  }
  return out;
}

void EightBitNames(const fs::path& scratch) {
  std::printf("\n== FileListQVK.Name when the Unicode search fails\n");
  fs::path folder = scratch / "names";
  fs::create_directories(folder);
  for (const char* name : {"caf\xC3\xA9.txt", "\xCE\xA9mega.txt"}) Put(folder / Path(name), "x");
  for (bool failing : {false, true}) {
    if (failing) H().platform().fail(host::Call::FindFirstFileW, 1, ERROR_ACCESS_DENIED, true);
    ObjectRef list = List(folder);
    for (int i = 0; i < Count(list); ++i) {
      host::StringRef name = H().call(list, "Name", {Value(i)}).string;
      ObjectRef item = H().call(list, "Item", {Value(i)}).object;
      bool exists = item && fs::exists(Path(H().pathOf(item)));
      std::printf("%s: Name %-14s encoding 0x%08X; Item %s\n",
                  failing ? "FindFirstFileW failing" : "Unicode search        ",
                  Hex(name.bytes()).c_str(), name.encoding(),
                  exists ? "names the file" : "names no file");
    }
    H().platform().clear();
  }
}

// ---- Folders the system code page cannot name -------------------------------------------------
typedef decltype(&FindFirstFileA) FindFirstAFn;
typedef decltype(&FindNextFileA) FindNextAFn;
FindFirstAFn gFirstA = nullptr;
FindNextAFn gNextA = nullptr;
// A volume that keeps no 8.3 names: the search gives none.
HANDLE WINAPI NoShortNamesFirst(LPCSTR pattern, WIN32_FIND_DATAA* found) {
  HANDLE h = gFirstA(pattern, found);
  if (h != INVALID_HANDLE_VALUE) found->cAlternateFileName[0] = 0;
  return h;
}
BOOL WINAPI NoShortNamesNext(HANDLE h, WIN32_FIND_DATAA* found) {
  BOOL ok = gNextA(h, found);
  if (ok) found->cAlternateFileName[0] = 0;
  return ok;
}

void ForeignFolderNames(const fs::path& scratch) {
  std::printf("\n== DirectorySizeQVK: a folder whose name the system code page cannot hold\n");
  fs::path top = scratch / "walk";
  fs::path greek = top / Path("\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1");  // Greek "omega"
  fs::create_directories(greek);
  Put(greek / "inside.txt", "12345");
  std::printf("Update of its parent (8.3 names kept): %s\n", Update(top) ? "True" : "False");
  std::printf("Update of the folder itself: %s\n", Update(greek) ? "True" : "False");
  host::Platform& p = H().platform();
  gFirstA = reinterpret_cast<FindFirstAFn>(p.original(host::Call::FindFirstFileA));
  gNextA = reinterpret_cast<FindNextAFn>(p.original(host::Call::FindNextFileA));
  p.replace(host::Call::FindFirstFileA, reinterpret_cast<void*>(&NoShortNamesFirst));
  p.replace(host::Call::FindNextFileA, reinterpret_cast<void*>(&NoShortNamesNext));
  std::printf("Update of its parent, no 8.3 names: %s\n", Update(top) ? "True" : "False");
  p.clear();
}

// ---- Paths past the Windows limit ---------------------------------------------------------------
#ifdef _WIN32
std::wstring Long(const fs::path& p) { return L"\\\\?\\" + p.wstring(); }

// A file at a full path of exactly `length` characters, below `base`, made through the
// long-path form; its folder path is returned through `folder`.
fs::path FileAtLength(const fs::path& base, size_t length, fs::path* folder) {
  fs::path dir = base;
  CreateDirectoryW(Long(dir).c_str(), nullptr);
  while (dir.wstring().size() + 1 + 60 < length) {
    dir /= std::wstring(50, L'd');
    CreateDirectoryW(Long(dir).c_str(), nullptr);
  }
  size_t rest = length - dir.wstring().size() - 1;
  fs::path file = dir / (std::wstring(rest - 4, L'f') + L".bin");
  HANDLE h = CreateFileW(Long(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(h, "abcd", 4, &written, nullptr);
  CloseHandle(h);
  if (folder) *folder = dir;
  return file;
}

// A folder at a full path of exactly `length` characters, holding one file.
fs::path FolderAtLength(const fs::path& base, size_t length) {
  fs::path dir = base;
  CreateDirectoryW(Long(dir).c_str(), nullptr);
  while (dir.wstring().size() + 51 + 10 < length) {
    dir /= std::wstring(50, L'd');
    CreateDirectoryW(Long(dir).c_str(), nullptr);
  }
  dir /= std::wstring(length - dir.wstring().size() - 1, L'e');
  CreateDirectoryW(Long(dir).c_str(), nullptr);
  HANDLE h = CreateFileW(Long(dir / L"i.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                         nullptr);
  CloseHandle(h);
  return dir;
}

void LongPaths(const fs::path& scratch) {
  std::printf("\n== Paths past the Windows limit (MAX_PATH %d, terminator included)\n", MAX_PATH);
  fs::path base = scratch / "long";
  CreateDirectoryW(Long(base).c_str(), nullptr);
  std::printf("%-7s %-9s %-9s %-9s %-9s %-11s %-10s %s\n", "length", "Open(F)", "Create", "DataLen",
              "Compr.Len", "IsCompr.", "List", "Update");
  for (size_t length : {250, 255, 256, 259, 260, 261, 300}) {
    fs::path folder;
    fs::path file = FileAtLength(base / std::to_wstring(length), length, &folder);
    ObjectRef f = Item(file);
    ObjectRef s = H().call(f, "OpenAsMegafileQVK", {Value(false)}).object;
    if (s) H().call(s, "Close");
    fs::path made = file;
    made.replace_filename(std::wstring(file.filename().wstring().size() - 4, L'g') + L".bin");
    ObjectRef c = H().call(Item(made), "CreateMegafileQVK",
                           {Value(H().newString("")), Value(H().newString(""))})
                      .object;
    if (c) H().call(c, "Close");
    double data = H().call(f, "LogicalFileDataLengthQVK").asDouble();
    double compressed = H().call(f, "CompressedFileLengthQVK").asDouble();
    ObjectRef list = List(folder);
    std::printf("%-7zu %-9s %-9s %-9.0f %-9.0f %-11s Count %-4d %s (folder %zu)\n", length,
                s ? "stream" : "Nil", c ? "stream" : "Nil", data, compressed,
                H().call(f, "IsCompressedFileQVK").asBoolean() ? "True" : "False", Count(list),
                Update(folder) ? "True" : "False", folder.wstring().size());
  }
  // The longest folder path a listing and a measurement can open.
  int lastList = 0, lastUpdate = 0;
  for (size_t length = 240; length <= 270; ++length) {
    fs::path folder = FolderAtLength(base / (L"f" + std::to_wstring(length)), length);
    if (Count(List(folder)) == 1) lastList = static_cast<int>(length);
    if (Update(folder)) lastUpdate = static_cast<int>(length);
  }
  std::printf("longest folder path FileListQVK lists: %d characters; Update measures: %d\n",
              lastList, lastUpdate);
}
#else
void LongPaths(const fs::path&) {}
#endif

// ---- A file cut short while it is read ---------------------------------------------------------
void Report(const char* when, const ObjectRef& s) {
  std::printf("%-34s Position %-5.0f Length %-5.0f EOF %-5s\n", when,
              H().get(s, "Position").asDouble(), H().get(s, "Length").asDouble(),
              H().get(s, "EOF").asBoolean() ? "True" : "False");
}

void CutShort(const fs::path& scratch) {
  std::printf("\n== MegafileQVK: a file cut short while it is read\n");
  fs::path file = scratch / "cut.bin";
  Put(file, std::string(1000, 'a'));
  bool byAnother = false;
  ObjectRef s;
#ifndef _WIN32
  s = H().call(Item(file), "OpenAsMegafileQVK", {Value(false)}).object;
  H().call(s, "Read", {Value(600)});
  byAnother = ::truncate(file.c_str(), 100) == 0;  // another program, which ignores sharing
#endif
  if (!byAnother) {  // the same state through the stream's own Length
    s = H().call(Item(file), "OpenAsMegafileQVK", {Value(true)}).object;
    H().call(s, "Read", {Value(600)});
    H().set(s, "Length", Value(100.0));
  }
  Report(byAnother ? "after 600 bytes, cut to 100 outside:" : "after 600 bytes, Length = 100:", s);
  int zeros = 0, nils = 0;
  for (int i = 0; i < 1000; ++i) zeros += H().call(s, "ReadByte").asInteger() == 0;
  for (int i = 0; i < 1000; ++i) nils += H().call(s, "Read", {Value(10)}).isNil();
  std::printf("1,000 ReadByte: %d answered 0; 1,000 Read(10): %d answered Nil\n", zeros, nils);
  Report("afterwards:", s);
  int rounds = 0;
  while (H().get(s, "Position").asDouble() < H().get(s, "Length").asDouble()) {
    H().call(s, "ReadByte");
    ++rounds;
  }
  std::printf("While Position < Length: ended after %d rounds\n", rounds);
  H().call(s, "Close");
}

// ---- CompressedFileLengthQVK of a folder; a read-only file opened for writing -----------------
void FolderAndReadOnly(const fs::path& scratch) {
  std::printf("\n== File facts of a folder\n");
  fs::path folder = scratch / "facts";
  fs::create_directories(folder);
  for (int i = 0; i < 200; ++i) Put(folder / ('f' + std::to_string(i)), std::string(4096, 'x'));
  ObjectRef f = Item(folder);
  std::printf(
      "folder of 200 files of 4 KiB: CompressedFileLengthQVK %.0f, "
      "LogicalFileDataLengthQVK %.0f, IsCompressedFileQVK %s\n",
      H().call(f, "CompressedFileLengthQVK").asDouble(),
      H().call(f, "LogicalFileDataLengthQVK").asDouble(),
      H().call(f, "IsCompressedFileQVK").asBoolean() ? "True" : "False");

  std::printf("\n== OpenAsMegafileQVK(True) of a read-only file\n");
  fs::path file = scratch / "readonly.txt";
  Put(file, "ro");
#ifdef _WIN32
  SetFileAttributesW(file.wstring().c_str(), FILE_ATTRIBUTE_READONLY);
#else
  fs::permissions(file, fs::perms::owner_read);
#endif
  for (bool write : {true, false}) {
    ObjectRef s = H().call(Item(file), "OpenAsMegafileQVK", {Value(write)}).object;
    std::printf("read-only file: OpenAsMegafileQVK(%s) answers %s\n", write ? "True" : "False",
                s ? "a stream" : "Nil");
    if (s) H().call(s, "Close");
  }
#ifdef _WIN32
  SetFileAttributesW(file.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
#else
  fs::permissions(file, fs::perms::owner_all);
#endif
}

}  // namespace

int main() {
  fs::path scratch = fs::temp_directory_path() / "qvk-limits";
  std::error_code ec;
  fs::remove_all(scratch, ec);
  fs::create_directories(scratch);
  {
    host::Host h;
    gHost = &h;
    if (!h.loaded()) {
      std::fprintf(stderr, "qvk_limits: cannot load the plug-in\n");
      return 1;
    }
    SnapshotLimit(scratch);
    EightBitNames(scratch);
    ForeignFolderNames(scratch);
    LongPaths(scratch);
    CutShort(scratch);
    FolderAndReadOnly(scratch);
    std::string leaks = h.leaks();
    if (!leaks.empty()) std::printf("\nleft behind:\n%s\n", leaks.c_str());
  }
#ifdef _WIN32
  // The long-path tree needs the long-path form to go.
  fs::remove_all(fs::path(L"\\\\?\\" + (scratch / "long").wstring()), ec);
#endif
  fs::remove_all(scratch, ec);
  return 0;
}
