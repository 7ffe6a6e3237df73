// qvk natively: the console and the command line; names as the Win32 layer shows them; what
// POSIX says about files and folders, asked before the plug-in opens a path and afterwards to
// explain a failure (every reason is strerror of the errno the call gave).
//
// Sections: the process; normal paths; names; kinds; reasons; the copy's file; the terminal;
// versions.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/shown_names.h"
#include "tools/qvk/qvk.h"

namespace qvk_tool {
namespace {

std::string Reason(int error) { return std::strerror(error); }

// File systems whose files are made up when read: their length says nothing of their bytes
// (most show 0), so they cannot be copied or dumped by length.
bool OnPseudoFileSystem(const std::string& full) {
  constexpr long kMagic[] = {
      0x9fa0,      // proc
      0x62656572,  // sysfs
      0x64626720,  // debugfs
      0x74726163,  // tracefs
      0x73636673,  // securityfs
  };
  struct statfs fs {};
  if (statfs(full.c_str(), &fs) != 0) return false;
  for (long magic : kMagic)
    if (static_cast<long>(fs.f_type) == magic) return true;
  return false;
}

}  // namespace

// ---- The process ----------------------------------------------------------------------------
void PrepareConsole() {}  // bytes are bytes here
bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }
int ProcessId() { return static_cast<int>(getpid()); }

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);  // a name's bytes, whatever they are
}

bool MarkHidden(const fs::path&) { return false; }  // names beginning with a dot are hidden here
void MarkSparse(const fs::path&) {}                 // unwritten ranges never take space here

// ---- Normal paths ---------------------------------------------------------------------------
fs::path WithoutDotDots(const fs::path& absolute) {
  fs::path upTo, rest;  // up to the last "..", and what follows it
  bool found = false;
  for (const fs::path& part : absolute) {
    if (part == "..") {
      upTo /= rest;
      upTo /= part;
      rest.clear();
      found = true;
    } else if (!found) {
      upTo /= part;
    } else {
      rest /= part;
    }
  }
  if (!found) return absolute.lexically_normal();
  std::error_code error;
  const fs::path resolved = fs::canonical(upTo, error);  // the system's own walk of the names
  if (error) return absolute.lexically_normal();
  return (resolved / rest).lexically_normal();
}

// ---- Names ----------------------------------------------------------------------------------
// Names as the Win32 layer shows them (platform/shown_names.h). A path's separators stay as
// they are.
namespace {
using qvk::shown::kEscapeBase;
using qvk::shown::StandsForItself;

void AppendEscaped(std::string& out, unsigned char b) {  // U+F000 + b in UTF-8: EF 80..83 xx
  const uint32_t code = kEscapeBase + b;
  out += char(0xE0 | (code >> 12));
  out += char(0x80 | ((code >> 6) & 0x3F));
  out += char(0x80 | (code & 0x3F));
}
}  // namespace

std::string HostPath(const std::string& full) {
  std::string out;
  uint32_t code;
  for (size_t i = 0; i < full.size();) {
    const size_t n = Utf8SequenceAt(full, i, code);
    if (n > 0 && StandsForItself(code)) {
      out.append(full, i, n);
      i += n;
    } else {
      for (size_t k = 0; k < (n ? n : 1); ++k)
        AppendEscaped(out, static_cast<unsigned char>(full[i + k]));
      i += n ? n : 1;
    }
  }
  return out;
}

std::string RealName(const std::string& shown) {
  std::string out;
  uint32_t code;
  for (size_t i = 0; i < shown.size();) {
    const size_t n = Utf8SequenceAt(shown, i, code);
    if (n == 3 && qvk::shown::IsEscapeUnit(code) && code != kEscapeBase &&
        code != kEscapeBase + '/') {
      out += char(code - kEscapeBase);
    } else {
      out.append(shown, i, n ? n : 1);
    }
    i += n ? n : 1;
  }
  return out;
}

// ---- Kinds ----------------------------------------------------------------------------------
PathState StateOf(const std::string& full) {
  struct stat st {};
  if (stat(full.c_str(), &st) != 0) return {Kind::Missing, Reason(errno), errno == ENOENT};
  if (S_ISDIR(st.st_mode)) return {Kind::Folder, {}};
  if (S_ISREG(st.st_mode) && !OnPseudoFileSystem(full)) return {Kind::File, {}};
  return {Kind::Other, {}};
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool IsLinkedFolder(const std::string& full) {
  struct stat link {
  }, st{};
  return lstat(full.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && stat(full.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

std::optional<Identity> IdentityOf(const std::string& full) {
  struct stat st {};
  if (lstat(full.c_str(), &st) != 0) return std::nullopt;
  return Identity{uint64_t(st.st_dev), uint64_t(st.st_ino), S_ISLNK(st.st_mode)};
}

bool HiddenEntry(const std::string& full) {
  const size_t slash = full.find_last_of('/');
  return full.compare(slash == std::string::npos ? 0 : slash + 1, 1, ".") == 0;
}

std::optional<std::string> LinkTarget(const std::string& full) {
  struct stat st {};
  if (lstat(full.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  char* resolved = realpath(full.c_str(), nullptr);
  if (!resolved) return std::string();
  std::string out = resolved;
  free(resolved);
  return out;
}

bool ShownAsLink(const std::string& full) {
  struct stat st {};
  return lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

unsigned LinkCount(const std::string& full) {
  struct stat st {};
  return stat(full.c_str(), &st) == 0 && st.st_nlink > 1 ? unsigned(st.st_nlink) : 1;
}

// ---- Reasons --------------------------------------------------------------------------------
std::optional<std::string> WhyNotReadable(const std::string& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Reason(errno);
  close(fd);
  return std::nullopt;
}

std::optional<std::string> WhyNotListable(const std::string& folder, bool* empty) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return Reason(errno);
  if (empty) *empty = true;
  errno = 0;
  std::string first;  // the first entry's name: looked at, as a walk would
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (empty) *empty = false;
    if (first.empty()) first = name;
  }
  int error = errno;
  struct stat st {};
  if (!error && !first.empty() &&
      fstatat(dirfd(dir), first.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
      errno != ENOENT)  // gone since it was read
    error = errno;
  closedir(dir);
  if (error) return Reason(error);
  return std::nullopt;
}

std::optional<std::string> WhyNotInCodePage(const std::string&, const char*) {
  return std::nullopt;
}
std::optional<std::string> PathInCodePage(const std::string&) { return std::nullopt; }

void SayOnStderr(const char* line) {
  for (size_t done = 0, n = strlen(line); done < n;) {
    const ssize_t wrote = write(STDERR_FILENO, line + done, n - done);
    if (wrote <= 0 && errno != EINTR) return;
    if (wrote > 0) done += size_t(wrote);
  }
}

const char* RulesHeading() {
  return "On Linux (our Win32 layer shows the files as Windows would):\n";
}
const char* HiddenRule() {
  return "a name that begins with a dot (the DOS hidden attribute that Samba\n"
         "           keeps in user.DOSATTRIB is not read)";
}
std::string WriteFailure(int error) { return Reason(error); }
bool StdoutReaderGone() { return false; }

std::optional<std::string> WhyNotWritable(const std::string& file, uint64_t at,
                                          const uint8_t* bytes, size_t n) {
  const int fd = open(file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Reason(errno);
  std::optional<std::string> why;
  size_t done = 0;
  while (done < n && !why) {
    const ssize_t wrote = pwrite(fd, bytes + done, n - done, off_t(at + done));
    if (wrote < 0 && errno != EINTR) why = Reason(errno);
    if (wrote > 0) done += size_t(wrote);
  }
  if (close(fd) != 0 && !why) why = Reason(errno);
  return why;
}

// ---- The copy's file ------------------------------------------------------------------------
Created CreateNewFile(const std::string& full, std::string& reason) {
  const int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    reason = Reason(errno);
    return errno == EEXIST ? Created::Exists : Created::No;
  }
  close(fd);
  return Created::Yes;
}

namespace {
// What a replaced file is, of what a user can carry over to the copy that takes its name: its
// owner, group and mode, and its extended attributes (its POSIX ACL among them, as
// system.posix_acl_access).
struct Carried {
  struct stat st {};
  std::vector<std::pair<std::string, std::string>> attributes;  // name, value
};

// The names of the file's extended attributes, each ended by a NUL; nullopt with `error` set
// when they cannot be listed (none where the file system keeps none).
std::optional<std::string> AttributeNames(const std::string& file, int& error) {
  for (int tries = 0; tries < 8; ++tries) {
    const ssize_t size = listxattr(file.c_str(), nullptr, 0);
    if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) return std::string();
    if (size < 0) break;
    std::string names(size_t(size), '\0');
    const ssize_t got = listxattr(file.c_str(), names.data(), names.size());
    if (got >= 0) return names.substr(0, size_t(got));
    if (errno != ERANGE) break;  // it grew meanwhile
  }
  error = errno;
  return std::nullopt;
}

std::optional<std::string> ReadCarried(const std::string& file, Carried& c) {
  if (stat(file.c_str(), &c.st) != 0) return Reason(errno);
  int error = 0;
  const std::optional<std::string> names = AttributeNames(file, error);
  if (!names) return "its extended attributes cannot be read: " + Reason(error);
  for (size_t at = 0; at < names->size(); at = names->find('\0', at) + 1) {
    const std::string name = names->c_str() + at;
    std::string value;
    ssize_t size = getxattr(file.c_str(), name.c_str(), nullptr, 0);
    if (size >= 0) {
      value.resize(size_t(size));
      size = getxattr(file.c_str(), name.c_str(), value.data(), value.size());
    }
    if (size < 0) return "its extended attribute " + name + " cannot be read: " + Reason(errno);
    value.resize(size_t(size));
    c.attributes.emplace_back(name, value);
  }
  return std::nullopt;
}

std::string UserText(uid_t uid) {
  const passwd* user = getpwuid(uid);
  return std::to_string(uid) + (user ? " (" + std::string(user->pw_name) + ")" : "");
}
std::string GroupText(gid_t gid) {
  const group* g = getgrgid(gid);
  return std::to_string(gid) + (g ? " (" + std::string(g->gr_name) + ")" : "");
}

// Gives `copy` the owner and group of the replaced file; the reason when this user cannot.
std::optional<std::string> CarryOwner(const std::string& copy, const struct stat& st) {
  if (chown(copy.c_str(), st.st_uid, gid_t(-1)) != 0)
    return errno == EPERM ? "it belongs to user " + UserText(st.st_uid) +
                                ", and only root can give the copy another's ownership"
                          : Reason(errno);
  if (chown(copy.c_str(), uid_t(-1), st.st_gid) != 0)
    return errno == EPERM ? "its group is " + GroupText(st.st_gid) +
                                ", which only a member of it (or root) can give the copy"
                          : Reason(errno);
  return std::nullopt;
}

// Gives `copy` exactly the replaced file's extended attributes: its own (an ACL that a new file
// takes from its folder's default) go.
std::optional<std::string> CarryAttributes(const std::string& copy, const Carried& c) {
  int error = 0;
  const std::optional<std::string> own = AttributeNames(copy, error);
  if (!own) return "the copy's extended attributes cannot be read: " + Reason(error);
  for (size_t at = 0; at < own->size(); at = own->find('\0', at) + 1) {
    const std::string name = own->c_str() + at;
    const bool kept = std::any_of(c.attributes.begin(), c.attributes.end(),
                                  [&](const auto& a) { return a.first == name; });
    if (!kept && removexattr(copy.c_str(), name.c_str()) != 0 && errno != ENODATA)
      return "the copy's extended attribute " + name + " cannot be removed: " + Reason(errno);
  }
  for (const auto& [name, value] : c.attributes)
    if (setxattr(copy.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
      return "its extended attribute " + name + " cannot be given to the copy: " + Reason(errno);
  return std::nullopt;
}

// Everything of `replaced` carried to `copy`: owner and group first (a change of owner clears
// the set-ID bits and drops a file capability), the attributes, then the mode, which is the
// replaced file's once `final`, else one that only the copy's owner may read.
std::optional<std::string> Carry(const std::string& copy, const std::string& replaced, bool final) {
  Carried c;
  if (auto why = ReadCarried(replaced, c)) return why;
  if (auto why = CarryOwner(copy, c.st)) return why;
  if (auto why = CarryAttributes(copy, c)) return why;
  if (chmod(copy.c_str(), final ? c.st.st_mode & 07777 : 0600) != 0) return Reason(errno);
  return std::nullopt;
}
}  // namespace

std::optional<std::string> WhyNotCarried(const std::string& copy, const std::string& replaced) {
  return Carry(copy, replaced, false);
}

std::optional<std::string> TakePermissions(const std::string& copy, const std::string& source,
                                           const std::string& replaced) {
  if (!replaced.empty()) return Carry(copy, replaced, true);
  struct stat st {};
  if (stat(source.c_str(), &st) != 0) return Reason(errno);
  const mode_t mask = umask(0);
  umask(mask);
  if (chmod(copy.c_str(), st.st_mode & 0777 & ~mask) != 0) return Reason(errno);
  return std::nullopt;
}

// A rename either happens or not: a failed one leaves the target as it was.
Placing PutInPlace(const std::string& from, const std::string& to, bool replace) {
  Placing p;
  int result = replace ? rename(from.c_str(), to.c_str())
                       : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (result != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
    // A file system that cannot rename without replacing: a new link fails as well when the
    // name is taken.
    result = link(from.c_str(), to.c_str());
    if (result == 0) unlink(from.c_str());
  }
  p.placed = result == 0;
  if (!p.placed) {
    p.exists = errno == EEXIST;
    p.reason = Reason(errno);
  }
  return p;
}

bool RemoveFile(const std::string& full) { return unlink(full.c_str()) == 0; }

// ---- Removal from a signal handler ----------------------------------------------------------
// Only system calls: no allocation, no stdio, no opendir. A folder is emptied by reading its
// entries with getdents64 and removing them until none is left, to a depth of 16 (the demo's
// tree holds three).
namespace {
struct LinuxDirent64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

void RemoveAt(int folder, const char* name, int depth) {
  if (unlinkat(folder, name, 0) == 0 || (errno != EISDIR && errno != EPERM) || depth > 16) return;
  const int fd = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buffer[2048];
  for (int rounds = 0; rounds < 4096; ++rounds) {
    lseek(fd, 0, SEEK_SET);
    const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    bool removed = false;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
      at += entry->reclen;
      const char* entryName = entry->name;
      if (entryName[0] == '.' && (!entryName[1] || (entryName[1] == '.' && !entryName[2])))
        continue;
      RemoveAt(fd, entryName, depth + 1);
      removed = true;
    }
    if (!removed) break;
  }
  close(fd);
  unlinkat(folder, name, AT_REMOVEDIR);
}
}  // namespace

void RemoveNow(const char* full, bool folder) {
  const int saved = errno;
  if (folder)
    RemoveAt(AT_FDCWD, full, 0);
  else
    unlink(full);
  errno = saved;
}

// ---- Leftovers and the console ---------------------------------------------------------------
// SIGTERM and SIGHUP are caught here (a SIGKILL leaves the partial copy behind, as it leaves
// cp's); there is no console of Windows' kind.
void WatchLeftover(LeftoverKind, const std::string&) {}
int RunLeftoverWatcher(const std::vector<std::string>&) { return -1; }
void CatchConsoleEvents() {}
void DeliverConsoleEventForTests() {}

// ---- The terminal ---------------------------------------------------------------------------
int StderrColumns() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// ---- Versions -------------------------------------------------------------------------------
std::string PluginVersion() { return "QVKFiles.so " QVK_VERSION " (built with this qvk)"; }

}  // namespace qvk_tool
