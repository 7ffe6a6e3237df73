// qvk: a command-line host for QVK Files. Shared declarations of the tool's parts.
//
// qvk is host code: it loads the plug-in through host::Host exactly as a host program does and
// calls only the members the plug-in registered, by declaration or name.
//
// Sections: failures; options of each command; the commands (commands.cpp, demo.cpp);
// formatting (format.cpp); the system around the tool (system.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace qvk_tool {

// ---- Failures -------------------------------------------------------------------------------
constexpr int kExitFailure = 1;        // the command could not do its work
constexpr int kExitUsage = 2;          // bad arguments
constexpr int kExitInterrupted = 130;  // stopped by Ctrl-C (SIGINT)

// What a command throws when it cannot go on; main prints it as one line,
// "qvk: <what> '<path>': <reason>", and exits with `code`.
struct Failure {
  std::string what;    // "cannot measure", "bad --offset", ...
  std::string path;    // the path or value concerned
  std::string reason;  // why
  int code = kExitFailure;
};
// Prints the failure's line on stderr and answers its exit code (main.cpp).
int Report(const Failure& f);

// ---- Options --------------------------------------------------------------------------------
// With several paths each text output starts with its `heading`, and the JSON documents are
// gathered into one array: a command then adds its document to `jsonInto` instead of printing
// it.
struct SizeOptions {
  std::string path;
  bool flat = false;               // only the folder's own entries
  bool skipHiddenFolders = false;  // IgnoreHiddenFolderContent
  bool json = false;
  bool each = false;          // one row per entry of the folder (size_each.cpp)
  std::optional<int> top{};   // --each: only the first N rows once sorted
  std::string sort = "size";  // --each: size (largest first) or name
  std::string heading{};      // several paths: printed before the text output
  nlohmann::ordered_json* jsonInto = nullptr;
};

struct ListOptions {
  std::string path;
  bool json = false;
  std::string sort{};  // empty: the snapshot's order; size, date or name
  bool reverse = false;
  bool tree = false;           // the folders below too, through each entry's Item
  std::optional<int> depth{};  // --tree: levels shown, 1 being the folder's own entries
  std::string heading{};       // several paths: printed before the text output
  nlohmann::ordered_json* jsonInto = nullptr;
};

struct InfoOptions {
  std::string path;
  bool json = false;
};

struct CopyOptions {
  std::string source;
  std::string destination;
  int32_t block = 1 << 20;  // bytes per ReadBlock / WriteBlock
  bool force = false;       // replace an existing destination
};

struct DumpOptions {
  std::string path;
  std::string offset = "0";      // checked by the command: a byte count of 0 or more
  std::optional<int32_t> count;  // values to read; a default for each form
  bool littleEndian = false;
  std::string as = "bytes";  // bytes, short, long or pstring
};

struct ClassesOptions {
  bool json = false;
};

// ---- Commands: each writes its output to stdout and answers the exit code ------------------
int RunSize(host::Host& h, const SizeOptions& o);
int RunSizeEach(host::Host& h, const SizeOptions& o);
int RunList(host::Host& h, const ListOptions& o);
int RunInfo(host::Host& h, const InfoOptions& o);
int RunCopy(host::Host& h, const CopyOptions& o);
int RunDump(host::Host& h, const DumpOptions& o);
int RunClasses(host::Host& h, const ClassesOptions& o);
int RunDemo(host::Host& h);

// ---- Shared by the commands -----------------------------------------------------------------
// The members qvk calls, by their registered declarations.
constexpr const char* kUpdate =
    "Update(folder as folderitem, recursive as boolean, ticks as integer) as boolean";
constexpr int32_t kYieldTicks = 2;  // ask for a yield every 2 ticks (32 ms)

enum class Want { Folder, File };
// Throws a Failure unless `full` names an existing entry of the wanted kind.
void Require(const std::string& full, const char* what, Want want);
host::ObjectRef FolderItemOf(host::Host& h, const std::string& full, const char* what);
// A JSON number for a Double that holds a whole byte count, else the Double itself.
nlohmann::ordered_json NumberOf(double v);

// One entry of a folder's FileListQVK snapshot (list.cpp).
struct ListEntry {
  std::string name;
  std::string path;  // the folder's full path and the name
  bool folder = false;
  bool visible = false;
  double bytes = 0;    // LogicalDataLength: 0 for a folder
  double created = 0;  // seconds since 1904
  double modified = 0;
  host::ObjectRef item;  // a folder's Item, when asked for
  bool linked = false;   // a folder reached through a link or junction: never entered
};
// Every entry of the folder `folder` (full path `full`) from one snapshot, in its order; with
// `items` each folder entry's Item as well. Throws Failure{what, full, ...} when the folder
// cannot be read.
std::vector<ListEntry> ReadFolder(host::Host& h, const host::ObjectRef& folder,
                                  const std::string& full, const char* what, bool items);

// ---- Formatting -----------------------------------------------------------------------------
std::string HumanBytes(double bytes);    // "12 B", "4.0 KiB", "5.0 GiB"
std::string GroupedBytes(double bytes);  // exact, with no unit: "5368709120"
// Seconds since 1904-01-01 00:00:00 UTC as "YYYY-MM-DDTHH:MM:SSZ"; nullopt when the value is
// not a time between the years 1 and 9999.
std::optional<std::string> Iso8601From1904(double seconds);
std::string HexLine(uint64_t offset, const uint8_t* bytes, size_t n, int offsetDigits);
std::string Quoted(const std::string& bytes);    // a JSON-style quoted text, escapes included
std::string ShownName(const std::string& name);  // a name or path as text output shows it
// A byte count parsed from text: decimal, or hexadecimal after 0x; nullopt when the text is
// not one, or is negative, or is beyond 2^53.
std::optional<uint64_t> ParseByteCount(const std::string& text);

// ---- The system around the tool (system.cpp) ------------------------------------------------
namespace fs = std::filesystem;

std::vector<std::string> Utf8Arguments(int argc, char** argv);  // UTF-8 on every system
void PrepareConsole();  // stdout and stderr as byte streams, UTF-8 consoles
bool StderrIsTerminal();
// Ctrl-C: the handler only sets a flag, read by the work at its next chance.
void CatchInterrupts();
bool Interrupted();
void RaiseInterrupt();  // as if Ctrl-C had been pressed
void SleepMilliseconds(int ms);
int ProcessId();

fs::path PathFromUtf8(const std::string& utf8);
std::string Utf8Of(const fs::path& p);
// A full native path for the host (absolute and normal, no trailing separator but a root's).
std::string FullPath(const std::string& utf8);
bool MarkHidden(const fs::path& p);  // where the system has a hidden attribute
// A folder that is a link or a junction (a reparse point): the size walk counts such a folder
// but does not enter it, and so do list --tree and size --each.
bool IsLinkedFolder(const fs::path& p);
// Asks that the file's unwritten ranges take no space (NTFS); elsewhere they never do.
void MarkSparse(const fs::path& p);

// Test hooks, read from the environment once the host is loaded:
//   QVK_TEST_FAIL=NAME:N,NAME@FRAGMENT  the Nth call of NAME from now fails (and every later
//                                      one), or every NAME call whose path holds FRAGMENT;
//   QVK_TEST_CANCEL_AFTER_YIELDS=N      a clock that makes every folder's yield due, and an
//                                      interrupt raised at the Nth yield (stands in for Ctrl-C);
//   QVK_TEST_HOLD_AT_YIELD=N            the same clock; at the Nth yield qvk says so on stderr
//                                      and waits (up to 30 s) for a real SIGINT.
// With none of them, nor QVK_CHECK_LEAKS, the host leaves the plug-in's Windows calls alone,
// as the real host does: HostOptionsForTests() asks it to watch them only for a test.
host::HostOptions HostOptionsForTests();
void InstallTestHooks(host::Host& h);
void AtYieldForTests(int yieldNumber);
std::optional<std::string> Environment(const char* name);

}  // namespace qvk_tool
