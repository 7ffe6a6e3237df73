// qvk: a command-line host for QVK Files. Shared declarations of the tool's parts.
//
// qvk is host code: it loads the plug-in through host::Host exactly as a host program does and
// calls only the members the plug-in registered, by declaration or name.
//
// Sections: failures; options of the commands; the commands (each in its own file,
// listed in commands.def; how main runs them is in command.h); what the commands share
// (commands.cpp); formatting (format.cpp); names in text and JSON (names.cpp); checked output
// (output.cpp); the system around the tool (system.cpp); what the system says about files
// (system_posix.cpp natively, system_windows.cpp on Windows). The progress line is in
// progress.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace qvk_tool {

using host::Host;
using host::ObjectRef;
using host::Value;
using Json = nlohmann::ordered_json;  // qvk's JSON keeps the order members are added in

// ---- Failures -------------------------------------------------------------------------------
constexpr int kExitFailure = 1;        // the command could not do its work
constexpr int kExitUsage = 2;          // bad arguments
constexpr int kExitInterrupted = 130;  // stopped by Ctrl-C (SIGINT)
constexpr int kExitReaderGone = 141;   // Windows: stdout's reader went (as a shell shows SIGPIPE)

// What a command throws when it cannot go on; main prints it as one line,
// "qvk: <what> '<path>': <reason>" (or "qvk: <what>: <reason>" when there is no path), and
// exits with `code`.
struct Failure {
  std::string what;    // "cannot measure", "bad --offset", ...
  std::string path;    // the path or value concerned; empty for none
  std::string reason;  // why
  int code = kExitFailure;
};
std::string FailureLine(const Failure& f);  // the line main prints, newline included
// Prints the failure's line on stderr and answers its exit code (main.cpp).
int Report(const Failure& f);

// ---- Options of the commands ----------------------------------------------------------------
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
  Json* jsonInto = nullptr;
};

struct ListOptions {
  std::string path;
  bool json = false;
  std::string sort{};  // empty: the snapshot's order; size, date or name
  bool reverse = false;
  bool tree = false;           // the folders below too, through each entry's Item
  std::optional<int> depth{};  // --tree: levels shown, 1 being the folder's own entries
  std::string heading{};       // several paths: printed before the text output
  Json* jsonInto = nullptr;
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

// ---- Commands -------------------------------------------------------------------------------
// Each command is in its own file (commands.def lists them, command.h says how main runs them;
// size --each has a file of its own too), writes its output to stdout and answers the exit
// code. The demo runs the others.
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
constexpr const char* kOpenStream = "OpenAsMegafileQVK(write as Boolean) as MegafileQVK";
constexpr const char* kReadBlock = "ReadBlock(count as integer) as memoryblock";
constexpr const char* kWriteBlock = "WriteBlock(data as memoryblock,count as integer)";

enum class Want { Folder, File };
// Throws a Failure unless `full` names an existing entry of the wanted kind, as the system
// says: the system's reason when it cannot look at it. A file must be a regular file, decided
// before anything opens it: a FIFO or a device is never read.
void Require(const std::string& full, const char* what, Want want);
// The host's folder item for the path `full` (as the system names it; see HostPath).
host::ObjectRef FolderItemOf(host::Host& h, const std::string& full, const char* what);
// The file `full` open for reading through its folder item (`what` names the failure when the
// host gives none), or "cannot open" with the system's reason when the plug-in opens nothing.
host::ObjectRef OpenToRead(host::Host& h, const std::string& full, const char* what);
// A JSON number for a Double that holds a whole byte count, else the Double itself.
Json NumberOf(double v);
// Why the plug-in's walk of the folder `full` failed, as far as the system can tell: the
// folder itself, else the first folder in it that the system cannot list either (its quoted
// path and the reason). When the system finds nothing wrong, only what is known: the walk
// stopped.
std::string WhyWalkFailed(const std::string& full, const SizeOptions& o);
// A new DirectorySizeQVK for measuring `full` as the options say (hidden folders entered or
// not); throws Failure when the plug-in gives none.
host::ObjectRef NewDirectorySize(host::Host& h, const std::string& full, const SizeOptions& o);
// The bytes of data the measure has counted so far, visible and hidden.
double DataBytesSoFar(host::Host& h, const host::ObjectRef& size);
// Watches the measure from here on: interrupts are caught, each yield is counted for the tests'
// hooks, an interrupt sets the measure's Cancel, and `draw` runs whenever the progress line is
// due. The caller stops watching with h.onYield([] {}).
class Progress;
void WatchMeasure(host::Host& h, const host::ObjectRef& size, Progress& progress,
                  std::function<void()> draw);

// One entry of a folder's FileListQVK snapshot (list.cpp).
// Which entry a path names: natively its device and inode, on Windows its volume's serial
// number and file index (under Wine those of the Linux file, as Wine follows a link).
struct Identity {
  uint64_t volume = 0, index = 0;
  bool link = false;  // a link of its own (a symbolic link; on Windows a reparse point)
  bool operator==(const Identity&) const = default;
};
struct ListEntry {
  std::string name;      // as the system names it (see RealName): UTF-8, valid or not
  std::string exact;     // the string's own bytes, when its text cannot be had as UTF-8
  std::string encoding;  // of `exact`
  std::string path;      // the folder's full path and the name: of a folder read with its Item
  bool folder = false;
  bool visible = false;
  double bytes = 0;    // LogicalDataLength: 0 for a folder
  double created = 0;  // seconds since 1904
  double modified = 0;
  host::ObjectRef item;              // a folder's Item, when asked for
  bool linked = false;               // a folder reached through a link or junction: never entered
  std::optional<Identity> identity;  // a folder's, as its Item was taken: checked on entering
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
std::string Quoted(const std::string& bytes);  // a JSON-style quoted text, escapes included
// A byte count parsed from text: decimal, or hexadecimal after 0x; nullopt when the text is
// not one, or is negative, or is beyond 2^53.
std::optional<uint64_t> ParseByteCount(const std::string& text);

// ---- Names in text and JSON (names.cpp) -----------------------------------------------------
// A name or path for text output, quoted as `ls` and `cp` quote for a terminal: bare when it
// holds nothing a shell or terminal would misread (unless `always`), else in single quotes,
// with control characters, invalid UTF-8 bytes and C1 codes written as $'\n' or $'\377'
// outside them: 'new'$'\n''line'. Nothing it gives can drive a terminal.
std::string QuotedName(const std::string& bytes, bool always = false);
bool ValidUtf8(const std::string& bytes);
// The text as valid UTF-8: each invalid byte becomes U+FFFD.
std::string LossyUtf8(const std::string& bytes);
std::string LossyUtf8FromUtf16(const std::string& littleEndian);  // the same from UTF-16LE
std::string HexBytes(const std::string& bytes);                   // "6eff6c"
// The length of the well-formed UTF-8 sequence at `at`, or 0 when the byte there starts none
// (a stray byte, a cut sequence, an overlong form, a surrogate); `code` is its code point.
size_t Utf8SequenceAt(std::string_view s, size_t at, uint32_t& code);
// Puts a path or name under `key` as valid UTF-8 and, when its bytes are not that, the exact
// bytes in hex under `key`_bytes.
void PutName(Json& out, const std::string& key, const std::string& bytes);
// Windows paths: MAX_PATH, the terminating NUL included, counted in UTF-16 units.
constexpr size_t kWindowsPathLimit = 260;
constexpr const char* kTooLong =
    "the path is too long for the Windows limit of 260 characters (MAX_PATH)";
size_t Utf16Units(const std::string& utf8);

// ---- Checked output (output.cpp) ------------------------------------------------------------
// Everything for stdout goes through these. A write that fails throws the Failure
// {"write error", "", <the system's reason>} at once, and every later one too.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintText(const std::string& text);
// Flushes stdout and throws the write error when it, or any write before it, failed.
void FinishOutput();
bool OutputFailed();  // a write to stdout has failed
// Nothing the plug-in answered after the host ran out of memory is shown for a system's answer:
// while a host is watched, every output and every reported failure first throws std::bad_alloc
// when it has (main then says "qvk: out of memory"). The watch ends with the object.
class OutOfMemoryWatch {
 public:
  explicit OutOfMemoryWatch(const host::Host& h);
  ~OutOfMemoryWatch();
  OutOfMemoryWatch(const OutOfMemoryWatch&) = delete;
  OutOfMemoryWatch& operator=(const OutOfMemoryWatch&) = delete;
};
void ThrowIfOutOfMemory();
// JSON text that is valid whatever the bytes it holds (each is valid UTF-8 by the time it gets
// here; the handler is the last guard), with its newline.
std::string JsonText(const Json& j);
// A folder's entries as JSON: printed, or with several paths added to `into` as
// {"path": folder, "entries": entries}.
void PrintEntriesJson(Json* into, const std::string& folder, Json entries);

// ---- The system around the tool (system.cpp) ------------------------------------------------
namespace fs = std::filesystem;

std::vector<std::string> Utf8Arguments(int argc, char** argv);  // UTF-8 on every system
void PrepareConsole();  // stdout and stderr as byte streams, UTF-8 consoles
bool StderrIsTerminal();
// Ctrl-C, and natively SIGTERM, SIGHUP and SIGPIPE (each unless it was set to be ignored when
// qvk started): the first only sets a flag, read by the work at its next chance, which then
// stops and removes what it made; another one ends qvk at once, after it has removed the
// leftovers named to RemoveOnSignal.
void CatchInterrupts();
bool Interrupted();  // a signal has asked qvk to stop
// Throws, once a signal has asked qvk to stop, the Failure {"stopped " + `doing`, full, ...}
// that says what was shown is cut short, with exit code 130.
void StopWhenInterrupted(const char* doing, const std::string& full);
int StopSignal();  // that signal; 0 when none has come
// Ends qvk by the signal that stopped it, now that nothing is left behind, so that whoever
// started it sees how it ended (Ctrl-C: qvk exits with 130 instead).
void EndAsSignalled();
enum class LeftoverKind { File, Folder };  // the copy's partial file; the demo's folder
// Names what a signal that ends qvk at once removes first (empty: nothing of that kind).
void RemoveOnSignal(LeftoverKind kind, const std::string& full);
// Removes the file, or the folder with everything in it, with calls that may be made from a
// signal handler (natively async-signal-safe).
void RemoveNow(const char* full, bool folder);
// What is left to do when qvk is ended where it cannot remove its leftovers itself. On Windows
// a watcher, qvk started again (`qvk --qvk-remove-when-gone ...`, detached from the console),
// waits for this process to end and removes the leftover named (empty: none of that kind; the
// watcher is stopped); natively nothing (the signals that can be caught are).
void WatchLeftover(LeftoverKind kind, const std::string& full);
// When `args` ask for the watcher, runs it and answers its exit code; else -1.
int RunLeftoverWatcher(const std::vector<std::string>& args);
// Windows: the console's close, the user's logoff and the system's shutdown (and Ctrl-Break)
// stop qvk as Ctrl-C does; natively nothing (SIGHUP and SIGTERM are signals).
void CatchConsoleEvents();
// For the platform's handlers: a stop asked for as `signal` would ask it; whether a leftover
// is still to be removed.
void StopRequested(int signal);
bool LeftoversArmed();
int ProcessId();

fs::path PathFromUtf8(const std::string& utf8);
std::string Utf8Of(const fs::path& p);
// A full native path for the host (absolute and normal, no trailing separator but a root's);
// throws a usage Failure for an empty one.
std::string FullPath(const std::string& utf8);
// An absolute path normal, its ".." resolved as the system resolves them: natively the folder
// above what the name before ".." is (for a link, its target's), on Windows by removing that
// name.
fs::path WithoutDotDots(const fs::path& absolute);
bool MarkHidden(const fs::path& p);  // where the system has a hidden attribute
// Asks that the file's unwritten ranges take no space (NTFS); elsewhere they never do.
void MarkSparse(const fs::path& p);

// Test hooks, read from the environment once the host is loaded:
//   QVK_TEST_FAIL=NAME:N,NAME@FRAGMENT  the Nth call of NAME from now fails (and every later
//                                      one), or every NAME call whose path holds FRAGMENT
//                                      (a NAME not in the list of calls: exit 2);
//   QVK_TEST_CANCEL_AFTER_YIELDS=N      a clock that makes every folder's yield due, and an
//                                      interrupt raised at the Nth yield (stands in for Ctrl-C);
//   QVK_TEST_HOLD_AT_YIELD=N            the same clock; at the Nth yield qvk says so on stderr
//                                      and waits (up to 30 s) for a real SIGINT;
//   QVK_TEST_FAIL_ALLOCATION=N          the Nth allocation of the process fails (memory.cpp);
//   QVK_TEST_HOLD_AT_BLOCK=N:S          at the copy's Nth block qvk says so on stderr and waits
//                                      (up to 30 s) until S signals have come;
//   QVK_TEST_CONSOLE_EVENT=EVENT        on Windows, at that block the console event instead
//                                      (close, logoff, shutdown or break);
//   QVK_TEST_INTERRUPT_AT_STEP=N        an interrupt raised before list's Nth entry shown or
//                                      dump's Nth value read (stands in for Ctrl-C);
//   QVK_TEST_REPLACE_FAILS=CODE         on Windows qvk's ReplaceFileW leaves the files as Windows
//                                      documents for the failure CODE and answers it;
//   QVK_TEST_SHARE_RECORD=FOLDER        natively, our layer keeps qvk's share-mode record in
//                                      FOLDER (a test's own), which the test programs set for
//                                      every process they start; the layer itself reads no
//                                      environment.
// With none of them, nor QVK_CHECK_LEAKS, the host leaves the plug-in's Windows calls alone,
// as the real host does: HostOptionsForTests() asks it to watch them only for a test.
host::HostOptions HostOptionsForTests();
void InstallTestHooks(host::Host& h);
void AtYieldForTests(int yieldNumber);
void AtBlockForTests(int blockNumber);
void AtStepForTests();  // each entry list shows, each value dump reads
// Windows: with QVK_TEST_CONSOLE_EVENT=close, logoff, shutdown or break, the console handler
// is called on a thread of its own, as the system calls it, and the process then ended as the
// system ends it (for the first three); natively nothing.
void DeliverConsoleEventForTests();
std::optional<std::string> Environment(const char* name);
// QVK_TEST_FAIL_ALLOCATION=N (memory.cpp): the Nth allocation of the process fails. A run that
// made fewer says so on stderr, here.
void SayAllocationsNotReached();
// What qvk says when an allocation failed, before it exits 1.
constexpr const char* kOutOfMemoryLine = "qvk: out of memory\n";
// Writes `line` to stderr with the system's own call, past the C library (which may not have
// set stderr up yet, before main) and allocating nothing.
void SayOnStderr(const char* line);

// ---- What the system says about files (system_posix.cpp, system_windows.cpp) ---------------
// qvk asks the system itself before it lets the plug-in open a path, and afterwards to explain
// a failure of the plug-in. Each reason is the system's own text for the error it gave.
enum class Kind {
  Missing,  // the system could not look at it: `reason` says why
  Folder,
  File,   // a regular file: its bytes are its length
  Other,  // a device, FIFO, socket, or a file whose length is not its contents (/proc)
};
struct PathState {
  Kind kind = Kind::Missing;
  std::string reason;   // for Missing
  bool absent = false;  // Missing because there is no such entry
};
PathState StateOf(const std::string& full);  // links followed
bool SameFile(const std::string& a, const std::string& b);
bool HiddenEntry(const std::string& full);  // as the plug-in counts it: its own mark
// When `full` is a link to a file or to nothing (natively a symbolic link; on Windows a reparse
// point that is not a folder): the full path of what it points to, links followed, or "" when
// it points to nothing (a dangling link). nullopt when `full` is no such link.
std::optional<std::string> LinkTarget(const std::string& full);
// The entry is a link of its own as the system shows it (natively a symbolic link, on Windows
// a reparse point that is not a folder): its own facts are not the file's.
bool ShownAsLink(const std::string& full);
// The number of names (hard links) the file has; 1 when the system cannot tell.
unsigned LinkCount(const std::string& full);
// A folder that is a link or a junction (a reparse point): the size walk counts such a folder
// but does not enter it, and so do list --tree and size --each.
bool IsLinkedFolder(const std::string& full);
// Which entry a path names, the last link not followed (see Identity); nullopt when the
// system cannot look at it.
std::optional<Identity> IdentityOf(const std::string& full);
// Names as the plug-in gives and takes them. Natively the Win32 layer shows each byte that no
// Windows name can hold as it stands (a byte of no UTF-8 character, each byte of a character
// in U+F000..U+F0FF, and \ * ? :) as the one character U+F000 + the byte, and takes each such
// character back as its byte. HostPath gives a path the system names in that form, for the
// host's folder items; RealName turns a name or path the plug-in answers back into the
// system's bytes, for what users see and for the system's own calls. On Windows both give the
// text as it is.
std::string HostPath(const std::string& full);
std::string RealName(const std::string& shown);
// The system's reason why the file cannot be opened for reading, or the folder's entries
// cannot be read; nullopt when it can. Nothing is read.
std::optional<std::string> WhyNotReadable(const std::string& file);
// `empty` tells whether the folder has no entries. A folder whose names can be read but whose
// entries cannot be looked at (natively one that may be read but not entered) is not
// listable either.
std::optional<std::string> WhyNotListable(const std::string& folder, bool* empty = nullptr);
// Why the plug-in cannot name `full` where it names it by its 8-bit path (the walk, the file
// facts): on Windows a path that the ANSI code page cannot hold, said as `naming` ("the plug-in's
// walk names folders") and the code page; nullopt when it can (natively always).
std::optional<std::string> WhyNotInCodePage(const std::string& full, const char* naming);
// The same path as the walk can name it, where the ANSI code page cannot hold it: on Windows
// its short (8.3) form, when the system keeps one the code page holds (the walk reaches such a
// folder below another by that name); nullopt otherwise (natively always).
std::optional<std::string> PathInCodePage(const std::string& full);
// The system's reason why a write to stdout failed with the C library's `error`.
std::string WriteFailure(int error);
// Whether stdout is a pipe whose reader has gone, where the system tells it only by the failed
// write (Windows, which has no SIGPIPE): qvk then ends quietly, as it does natively by
// SIGPIPE. Natively false: the signal says it.
bool StdoutReaderGone();
// The system's reason why `bytes` cannot be written at `at` in the existing file; nullopt when
// they can (they are then written).
std::optional<std::string> WhyNotWritable(const std::string& file, uint64_t at,
                                          const uint8_t* bytes, size_t n);

enum class Created { Yes, Exists, No };
// A new empty file that only its owner may read or write; never an existing one.
Created CreateNewFile(const std::string& full, std::string& reason);
// Natively: gives the new, still empty copy what it must carry over of the file it is to
// replace (owner and group, extended attributes and the POSIX ACL among them), leaving it
// readable only by its owner, so that what this user cannot carry (another's ownership, a
// group the user is not in, an attribute only a privileged user may set) refuses the replace
// before anything is copied. Answers that reason. On Windows ReplaceFileW carries what it
// keeps: nothing.
std::optional<std::string> WhyNotCarried(const std::string& copy, const std::string& replaced);
// Gives the finished copy its permissions before it is put in place: natively everything of the
// file it replaces that WhyNotCarried gave it, and its mode (set-ID and sticky bits included),
// or, for a new file, the source's mode less the umask. On Windows nothing (ReplaceFileW keeps
// the replaced file's security; a new file takes its folder's). Answers the system's reason
// when it failed.
std::optional<std::string> TakePermissions(const std::string& copy, const std::string& source,
                                           const std::string& replaced);
// What putting the finished copy in place did (PutInPlace).
struct Placing {
  bool placed = false;     // the copy has the target's name
  bool exists = false;     // not placed: the target exists and was not to be replaced
  std::string reason;      // not placed: the system's reason
  bool asItWas = true;     // not placed: the target's name holds the file it held (the copy may go)
  bool movedBack = false;  // ... given its name back after the system had moved it aside
  std::string oldAt;       // not as it was: where the replaced file is now ("" when not found)
  std::string whyNotBack;  // ... and why it could not be given its name back
  std::string leftover;    // placed, but the file it replaced is still here under this name
  std::string whyLeft;     // ... and why it could not be removed
};
// Renames `from` to `to`: replacing an existing `to` only when `replace`. A replaced file keeps
// what the system keeps of it: on Windows its security descriptor and attributes (ReplaceFileW,
// given a backup name so that the replaced file is never deleted before the copy has its name;
// each failure it documents is undone where it can be, and where not the answer says where
// each file is).
Placing PutInPlace(const std::string& from, const std::string& to, bool replace);
bool RemoveFile(const std::string& full);

int StderrColumns();  // the width of the terminal stderr is on; 0 when unknown
// The first line of size's and list's rules in their help: which system's rules they are
// ("On Linux:"), and what the system counts as hidden, the lines that follow "  hidden   ".
const char* RulesHeading();
const char* HiddenRule();
// The plug-in's file and what can be found of its version: on Windows the version resource of
// the QVKFiles.dll beside qvk ("QVKFiles.dll 1.0.0 (its version resource)"); natively, where a
// library carries none, the version of the build that made qvk and the library together.
std::string PluginVersion();

}  // namespace qvk_tool
