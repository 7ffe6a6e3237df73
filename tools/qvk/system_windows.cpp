// qvk on Windows: the console and the command line; what the Win32 API says about files and
// folders, asked before the plug-in opens a path and afterwards to explain a failure (every
// reason is the system's message for the error code the call gave, FormatMessage's, without
// its final full stop).
//
// Sections: paths and messages; the process; normal paths; names; kinds; reasons; the copy's file;
// the terminal; versions.
#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <shellapi.h>
#include <winioctl.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/qvk/qvk.h"

namespace qvk_tool {
namespace {

// ---- Paths and messages ---------------------------------------------------------------------
std::wstring Wide(const std::string& utf8) { return PathFromUtf8(utf8).wstring(); }

std::string Utf8FromWide(const wchar_t* text, int units) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, units, out.data(), size, nullptr, nullptr);
  return out;
}

std::string Reason(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD units = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = units ? Utf8FromWide(text, int(units)) : std::string();
  if (text) LocalFree(text);
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out.empty() ? "system error " + std::to_string(error) : out;
}

// A handle that is closed on every way out.
struct Handle {
  HANDLE h;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (open()) CloseHandle(h);
  }
  bool open() const { return h != INVALID_HANDLE_VALUE; }
};

// Opens the entry itself for no access at all: its attributes and kind can be asked, nothing
// is read from it and nothing waits.
HANDLE OpenForQuery(const std::wstring& path) {
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool Listed(const std::wstring& path) {  // the entry is in its folder's listing
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

}  // namespace

// ---- The process ----------------------------------------------------------------------------
void PrepareConsole() {
  _setmode(_fileno(stdout), _O_BINARY);  // "\n" stays "\n" in pipes and files
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
int ProcessId() { return _getpid(); }

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(Utf8FromWide(wide[i], int(wcslen(wide[i]))));
  LocalFree(wide);
  return out;
}

bool MarkHidden(const fs::path& p) {
  const DWORD attributes = GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         SetFileAttributesW(p.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN) != 0;
}

void MarkSparse(const fs::path& p) {
  Handle file(CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.open()) return;
  DWORD got = 0;
  DeviceIoControl(file.h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &got, nullptr);
}

// ---- Normal paths ---------------------------------------------------------------------------
fs::path WithoutDotDots(const fs::path& absolute) { return absolute.lexically_normal(); }

// ---- Names ----------------------------------------------------------------------------------
std::string HostPath(const std::string& full) { return full; }  // names are UTF-16 here
std::string RealName(const std::string& shown) { return shown; }

// ---- Kinds ----------------------------------------------------------------------------------
// A device or pipe is told by the type of a handle opened for no access; Wine, which shows
// FIFOs, sockets and devices of the Linux file system, answers no attributes for them.
PathState StateOf(const std::string& full) {
  const std::wstring path = Wide(full);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  const DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return {Kind::Folder, {}};
  Handle query(OpenForQuery(path));
  if (query.open()) return {GetFileType(query.h) == FILE_TYPE_DISK ? Kind::File : Kind::Other, {}};
  if (attributes != INVALID_FILE_ATTRIBUTES) return {Kind::File, {}};  // in use, exclusively
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && Listed(path))
    return {Kind::Other, {}};  // listed, but neither its attributes nor it can be had
  if (path.size() >= kWindowsPathLimit) return {Kind::Missing, kTooLong, false};
  return {Kind::Missing, Reason(error),
          error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND};
}

bool SameFile(const std::string& a, const std::string& b) {
  Handle ha(OpenForQuery(Wide(a))), hb(OpenForQuery(Wide(b)));
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return ha.open() && hb.open() && GetFileInformationByHandle(ha.h, &ia) &&
         GetFileInformationByHandle(hb.h, &ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool IsLinkedFolder(const std::string& full) {
  const DWORD attributes = GetFileAttributesW(Wide(full).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::optional<Identity> IdentityOf(const std::string& full) {
  Handle entry(CreateFileW(
      Wide(full).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!entry.open() || !GetFileInformationByHandle(entry.h, &info)) return std::nullopt;
  return Identity{info.dwVolumeSerialNumber,
                  uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
                  (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
}

bool HiddenEntry(const std::string& full) {
  const DWORD attributes = GetFileAttributesW(Wide(full).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN);
}

namespace {
// The path of the file the handle is open on, as the system names it, without "\\?\".
std::string FinalPath(HANDLE file) {
  std::vector<wchar_t> name(32768);
  const DWORD n = GetFinalPathNameByHandleW(file, name.data(), DWORD(name.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= name.size()) return {};
  std::wstring out(name.data(), n);
  if (out.rfind(L"\\\\?\\UNC\\", 0) == 0)
    out = L"\\\\" + out.substr(8);
  else if (out.rfind(L"\\\\?\\", 0) == 0)
    out = out.substr(4);
  return Utf8FromWide(out.c_str(), int(out.size()));
}
}  // namespace

// Windows shows a link as a reparse point; Wine shows a link on its drives as the file it
// points to, whose final path then names another file, and leaves a dangling one out.
std::optional<std::string> LinkTarget(const std::string& full) {
  const std::wstring path = Wide(full);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  Handle target(OpenForQuery(path));  // links followed
  if (!target.open())
    return attributes & FILE_ATTRIBUTE_REPARSE_POINT ? std::optional<std::string>("")
                                                     : std::nullopt;
  const std::string resolved = FinalPath(target.h);
  if (resolved.empty()) return std::nullopt;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // The path as Windows reads it ("a." is "a"): the same name is no link.
    std::wstring given(GetFullPathNameW(path.c_str(), 0, nullptr, nullptr), L'\0');
    given.resize(GetFullPathNameW(path.c_str(), DWORD(given.size()), given.data(), nullptr));
    const std::wstring wide = Wide(resolved);
    if (CompareStringOrdinal(wide.c_str(), int(wide.size()), given.c_str(), int(given.size()),
                             TRUE) == CSTR_EQUAL)
      return std::nullopt;
  }
  return resolved;
}

bool ShownAsLink(const std::string& full) {
  const DWORD attributes = GetFileAttributesW(Wide(full).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

unsigned LinkCount(const std::string& full) {
  Handle file(OpenForQuery(Wide(full)));
  BY_HANDLE_FILE_INFORMATION info;
  return file.open() && GetFileInformationByHandle(file.h, &info) && info.nNumberOfLinks > 1
             ? unsigned(info.nNumberOfLinks)
             : 1;
}

// ---- Reasons --------------------------------------------------------------------------------
std::optional<std::string> WhyNotReadable(const std::string& file) {
  Handle h(CreateFileW(Wide(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h.open()) return Reason(GetLastError());
  return std::nullopt;
}

std::optional<std::string> WhyNotListable(const std::string& folder, bool* empty) {
  std::wstring pattern = Wide(folder);
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (empty) *empty = true;
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;  // a root with no entries
    return Reason(error);
  }
  do {
    const std::wstring name = found.cFileName;
    if (empty && name != L"." && name != L"..") *empty = false;
  } while (FindNextFileW(search, &found));
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return Reason(error);
  return std::nullopt;
}

std::optional<std::string> WhyNotInCodePage(const std::string& full, const char* naming) {
  const std::wstring path = Wide(full);
  BOOL lost = FALSE;
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), int(path.size()), nullptr, 0,
                      nullptr, &lost);
  if (!lost) return std::nullopt;
  return std::string(naming) + " in the ANSI code page (" + std::to_string(GetACP()) +
         "), which cannot hold this path's characters";
}

void SayOnStderr(const char* line) {
  DWORD wrote = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, DWORD(strlen(line)), &wrote, nullptr);
}

const char* RulesHeading() { return "On Windows:\n"; }
const char* HiddenRule() {
  return "the entry's hidden attribute (Wine gives it a name of its Linux drives that\n"
         "           begins with a dot)";
}

std::optional<std::string> PathInCodePage(const std::string& full) {
  if (!WhyNotInCodePage(full, "")) return std::nullopt;
  const std::wstring path = Wide(full);
  std::vector<wchar_t> shortPath(path.size() + MAX_PATH);
  const DWORD n = GetShortPathNameW(path.c_str(), shortPath.data(), DWORD(shortPath.size()));
  if (n == 0 || n >= shortPath.size()) return std::nullopt;
  const std::string out = Utf8FromWide(shortPath.data(), int(n));
  if (WhyNotInCodePage(out, "")) return std::nullopt;
  return out;
}

// A pipe whose reader has gone: the C library answers EINVAL, the system says what it is
// (ERROR_NO_DATA; under Wine, for a Linux pipe, ERROR_PIPE_NOT_CONNECTED).
namespace {
bool PipeGone(DWORD error) {
  return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}
}  // namespace

std::string WriteFailure(int error) {
  const DWORD system = GetLastError();
  if (PipeGone(system)) return Reason(system);
  return std::strerror(error);
}

// Asked straight after the failed write, while the system's error is still the write's.
bool StdoutReaderGone() { return PipeGone(GetLastError()); }

std::optional<std::string> WhyNotWritable(const std::string& file, uint64_t at,
                                          const uint8_t* bytes, size_t n) {
  Handle h(CreateFileW(Wide(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       0, nullptr));
  if (!h.open()) return Reason(GetLastError());
  LARGE_INTEGER to;
  to.QuadPart = LONGLONG(at);
  if (!SetFilePointerEx(h.h, to, nullptr, FILE_BEGIN)) return Reason(GetLastError());
  size_t done = 0;
  while (done < n) {
    DWORD wrote = 0;
    if (!WriteFile(h.h, bytes + done, DWORD(n - done), &wrote, nullptr))
      return Reason(GetLastError());
    if (wrote == 0) break;
    done += wrote;
  }
  return std::nullopt;
}

// ---- The copy's file ------------------------------------------------------------------------
Created CreateNewFile(const std::string& full, std::string& reason) {
  HANDLE h = CreateFileW(Wide(full).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    reason = Reason(error);
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? Created::Exists
                                                                       : Created::No;
  }
  CloseHandle(h);
  return Created::Yes;
}

std::optional<std::string> WhyNotCarried(const std::string&, const std::string&) {
  return std::nullopt;  // ReplaceFileW carries what it keeps
}

std::optional<std::string> TakePermissions(const std::string&, const std::string&,
                                           const std::string&) {
  return std::nullopt;  // no modes to keep
}

namespace {
// The file's identity: its volume and file index; nullopt when it cannot be opened.
using FileIndex = std::array<DWORD, 3>;
std::optional<FileIndex> FileIndexOf(const std::wstring& path) {
  Handle file(OpenForQuery(path));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.open() || !GetFileInformationByHandle(file.h, &info)) return std::nullopt;
  return FileIndex{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// A name beside `to` that no entry has, for ReplaceFileW's backup of the replaced file. It is
// not made: what Windows does with a backup name that exists is not documented.
std::string FreeBackupName(const std::string& to) {
  const fs::path folder = PathFromUtf8(to).parent_path();
  for (int n = 0;; ++n) {
    const std::string name =
        ".qvk-copy-" + std::to_string(ProcessId()) + "-" + std::to_string(n) + ".old";
    const std::string path = Utf8Of(folder / PathFromUtf8(name));
    if (GetFileAttributesW(Wide(path).c_str()) == INVALID_FILE_ATTRIBUTES &&
        GetLastError() == ERROR_FILE_NOT_FOUND)
      return path;
    if (n == 1000) return path;  // ReplaceFileW then says what is wrong
  }
}

// ReplaceFileW, or with QVK_TEST_REPLACE_FAILS=CODE the files left as Windows documents for
// that failure and the call answering it: 1175 (ERROR_UNABLE_TO_REMOVE_REPLACED) and 1176
// (ERROR_UNABLE_TO_MOVE_REPLACEMENT, a backup name given) leave both files under their names,
// 1177 (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) the replaced file under the backup name.
bool Replace(const std::wstring& to, const std::wstring& from, const std::wstring& backup) {
  const std::optional<std::string> fails = Environment("QVK_TEST_REPLACE_FAILS");
  if (!fails) return ReplaceFileW(to.c_str(), from.c_str(), backup.c_str(), 0, nullptr, nullptr);
  const DWORD code = DWORD(std::atoi(fails->c_str()));
  if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) MoveFileExW(to.c_str(), backup.c_str(), 0);
  SetLastError(code);
  return false;
}

// After a failed ReplaceFileW: where the replaced file is, found by its identity, and given
// its name back when the system left it under the backup name.
// The names of a replace, made before the call so that nothing after it can fail for want of
// memory before the files are where they belong.
struct ReplaceNames {
  std::wstring to, from, backup;
};

void FindReplaced(Placing& p, const ReplaceNames& n, const std::optional<FileIndex>& old) {
  p.asItWas = old && FileIndexOf(n.to) == old;
  if (p.asItWas || !old || FileIndexOf(n.backup) != old) return;
  if (MoveFileExW(n.backup.c_str(), n.to.c_str(), 0) && FileIndexOf(n.to) == old) {
    p.asItWas = p.movedBack = true;
    return;
  }
  const DWORD error = GetLastError();
  p.oldAt = Utf8FromWide(n.backup.c_str(), int(n.backup.size()));
  p.whyNotBack = Reason(error);
}
}  // namespace

// A replace through ReplaceFileW keeps the replaced file's security descriptor, attributes and
// creation time, as when an editor saves it. It is given a backup name: without one Windows
// documents that a failure to move the copy in (ERROR_UNABLE_TO_MOVE_REPLACEMENT) leaves the
// replaced file deleted, and Wine's ReplaceFileW moves it to an rfXXXX.tmp of its own, deletes
// it, and leaves that name behind when the move is refused. With one, every failure leaves the
// replaced file under its name or under the backup name, from where it is given its name back.
Placing PutInPlace(const std::string& from, const std::string& to, bool replace) {
  Placing p;
  if (!replace) {
    p.placed = MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0) != 0;
    const DWORD error = p.placed ? ERROR_SUCCESS : GetLastError();
    p.exists = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    if (!p.placed) p.reason = Reason(error);
    return p;
  }
  const ReplaceNames n{Wide(to), Wide(from), Wide(FreeBackupName(to))};
  const std::optional<FileIndex> old = FileIndexOf(n.to);
  p.placed = Replace(n.to, n.from, n.backup);
  if (p.placed) {
    if (GetFileAttributesW(n.backup.c_str()) != INVALID_FILE_ATTRIBUTES &&
        !DeleteFileW(n.backup.c_str())) {
      const DWORD error = GetLastError();
      p.leftover = Utf8FromWide(n.backup.c_str(), int(n.backup.size()));
      p.whyLeft = Reason(error);
    }
    return p;
  }
  const DWORD error = GetLastError();
  FindReplaced(p, n, old);
  p.reason = Reason(error);
  return p;
}

bool RemoveFile(const std::string& full) { return DeleteFileW(Wide(full).c_str()) != 0; }

namespace {
// Removes the folder and everything in it through the system's own calls, a link to a folder
// as the link alone; true when nothing of it is left. (The C++ library's remove_all was seen to
// go round for ever under Wine on a folder whose last file had just gone.)
bool RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      const DWORD a = found.dwFileAttributes;
      if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveTree(path);
      } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(path.c_str());
      } else {
        if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  if (RemoveDirectoryW(folder.c_str())) return true;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}
}  // namespace

// Ctrl-C's handler runs on a thread of its own here, where any call may be made.
void RemoveNow(const char* full, bool folder) {
  if (folder)
    RemoveTree(Wide(full));
  else
    DeleteFileW(Wide(full).c_str());
}

// ---- Leftovers and the console ---------------------------------------------------------------
// The partial copy cannot be made a file that the system removes when qvk dies
// (FILE_FLAG_DELETE_ON_CLOSE, or a delete disposition): either needs a handle with DELETE
// access open beside the plug-in's stream, which opens the file with no sharing at all, so
// the plug-in's open would fail (Wine keeps share modes as Windows does). Instead a watcher,
// qvk itself started detached from the console and in a process group of its own, waits on
// this process (a process object is signalled however it ends: TerminateProcess, the console's
// close after its handler's time, a logoff; under Wine also SIGTERM, SIGHUP and SIGKILL, which
// Wine's programs cannot catch) and then removes the leftover. It is stopped once the
// leftover is put in place or removed.
namespace {
constexpr const char* kWatchArgument = "--qvk-remove-when-gone";
PROCESS_INFORMATION gWatchers[2] = {};  // by LeftoverKind; hProcess 0 when none

std::wstring Quote(const std::wstring& a) {  // one argument as the C runtime splits it
  std::wstring q = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    q.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    q += c;
  }
  q.append(slashes * 2, L'\\');
  return q + L"\"";
}

uint64_t CreationTime(HANDLE process) {  // tells this process from a later one of its id
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

void StandDown(PROCESS_INFORMATION& watcher) {
  if (!watcher.hProcess) return;
  TerminateProcess(watcher.hProcess, 0);
  WaitForSingleObject(watcher.hProcess, 5000);
  CloseHandle(watcher.hProcess);
  CloseHandle(watcher.hThread);
  watcher = {};
}

// Removes the leftover once its process has gone, trying for a minute of the clock: the system
// closes the dead process's handles (the plug-in's stream among them) after it signals its end.
void RemoveWhenGone(HANDLE parent, bool folder, const std::wstring& path) {
  if (parent) WaitForSingleObject(parent, INFINITE);
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 60000) {
    if (folder ? RemoveTree(path)
               : DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND)
      return;
    Sleep(100);
  }
}
}  // namespace

void WatchLeftover(LeftoverKind kind, const std::string& full) {
  PROCESS_INFORMATION& watcher = gWatchers[int(kind)];
  StandDown(watcher);
  if (full.empty()) return;
  wchar_t self[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, self, DWORD(std::size(self)));
  if (n == 0 || n >= std::size(self)) return;
  std::wstring line = Quote(std::wstring(self, n)) + L" " + Wide(kWatchArgument) + L" " +
                      std::to_wstring(GetCurrentProcessId()) + L" " +
                      std::to_wstring(CreationTime(GetCurrentProcess())) +
                      (kind == LeftoverKind::Folder ? L" folder " : L" file ") + Quote(Wide(full));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &watcher))
    watcher = {};
}

int RunLeftoverWatcher(const std::vector<std::string>& args) {
  if (args.size() != 6 || args[1] != kWatchArgument) return -1;
  const DWORD id = DWORD(std::strtoul(args[2].c_str(), nullptr, 10));
  const uint64_t created = std::strtoull(args[3].c_str(), nullptr, 10);
  HANDLE parent = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, id);
  if (parent && CreationTime(parent) != created) {  // it has gone, and its id is another's
    CloseHandle(parent);
    parent = nullptr;
  }
  RemoveWhenGone(parent, args[4] == "folder", Wide(args[5]));
  if (parent) CloseHandle(parent);
  return 0;
}

namespace {
// Ctrl-Break stops qvk as Ctrl-C does (which the C library's SIGINT takes). After the console's
// close, a logoff or a shutdown the system ends the process once the handler returns (or after
// a few seconds): the handler asks the work to stop and waits, a while, until it has removed
// what it made; the watcher removes what is left.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_BREAK_EVENT) {
    StopRequested(SIGINT);
    return TRUE;
  }
  if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
    return FALSE;
  StopRequested(SIGTERM);
  for (int waited = 0; LeftoversArmed() && waited < 4000; waited += 20) Sleep(20);
  return TRUE;
}

DWORD WINAPI DeliverConsoleEvent(void* event) {
  const DWORD e = DWORD(reinterpret_cast<uintptr_t>(event));
  if (OnConsoleEvent(e) && e != CTRL_BREAK_EVENT) ExitProcess(STATUS_CONTROL_C_EXIT);
  return 0;
}
}  // namespace

void CatchConsoleEvents() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

void DeliverConsoleEventForTests() {
  const std::optional<std::string> name = Environment("QVK_TEST_CONSOLE_EVENT");
  if (!name) return;
  const DWORD event = *name == "close"      ? CTRL_CLOSE_EVENT
                      : *name == "logoff"   ? CTRL_LOGOFF_EVENT
                      : *name == "shutdown" ? CTRL_SHUTDOWN_EVENT
                                            : CTRL_BREAK_EVENT;
  HANDLE thread = CreateThread(nullptr, 0, DeliverConsoleEvent,
                               reinterpret_cast<void*>(uintptr_t(event)), 0, nullptr);
  if (thread) CloseHandle(thread);
}

// ---- The terminal ---------------------------------------------------------------------------
int StderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

// ---- Versions -------------------------------------------------------------------------------
namespace {
// The DLL's file version, "1.0.0" (a fourth part only when it is not 0); empty without one.
std::string FileVersion() {
  wchar_t self[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, self, DWORD(std::size(self)));
  if (n == 0 || n >= std::size(self)) return {};
  const std::wstring dll =
      (fs::path(std::wstring(self, n)).parent_path() / L"QVKFiles.dll").wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
  if (size == 0) return {};
  std::string data(size, '\0');
  if (!GetFileVersionInfoW(dll.c_str(), 0, size, data.data())) return {};
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
      length < sizeof *fixed)
    return {};
  std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                        std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                        std::to_string(HIWORD(fixed->dwFileVersionLS));
  if (LOWORD(fixed->dwFileVersionLS) != 0)
    version += "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
  return version;
}
}  // namespace

std::string PluginVersion() {
  const std::string version = FileVersion();
  return "QVKFiles.dll " +
         (version.empty() ? "(no version resource)" : version + " (its version resource)");
}

}  // namespace qvk_tool
