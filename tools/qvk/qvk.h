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
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace qvk_tool {

// ---- Failures -------------------------------------------------------------------------------
constexpr int kExitFailure = 1;      // the command could not do its work
constexpr int kExitUsage = 2;        // bad arguments
constexpr int kExitInterrupted = 130;  // stopped by Ctrl-C (SIGINT)

// What a command throws when it cannot go on; main prints it as one line,
// "qvk: <what> '<path>': <reason>", and exits with `code`.
struct Failure {
  std::string what;    // "cannot measure", "bad --offset", ...
  std::string path;    // the path or value concerned
  std::string reason;  // why
  int code = kExitFailure;
};

// ---- Options --------------------------------------------------------------------------------
struct SizeOptions {
  std::string path;
  bool flat = false;               // only the folder's own entries
  bool skipHiddenFolders = false;  // IgnoreHiddenFolderContent
  bool json = false;
};

struct ListOptions {
  std::string path;
  bool json = false;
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
  std::string offset = "0";     // checked by the command: a byte count of 0 or more
  std::optional<int32_t> count; // values to read; a default for each form
  bool littleEndian = false;
  std::string as = "bytes";     // bytes, short, long or pstring
};

struct ClassesOptions {
  bool json = false;
};

// ---- Commands: each writes its output to stdout and answers the exit code ------------------
int RunSize(host::Host& h, const SizeOptions& o);
int RunList(host::Host& h, const ListOptions& o);
int RunInfo(host::Host& h, const InfoOptions& o);
int RunCopy(host::Host& h, const CopyOptions& o);
int RunDump(host::Host& h, const DumpOptions& o);
int RunClasses(host::Host& h, const ClassesOptions& o);
int RunDemo(host::Host& h);

// ---- Formatting -----------------------------------------------------------------------------
std::string HumanBytes(double bytes);         // "12 B", "4.0 KiB", "5.0 GiB"
std::string GroupedBytes(double bytes);       // exact, with no unit: "5368709120"
// Seconds since 1904-01-01 00:00:00 UTC as "YYYY-MM-DDTHH:MM:SSZ"; nullopt when the value is
// not a time between the years 1 and 9999.
std::optional<std::string> Iso8601From1904(double seconds);
std::string HexLine(uint64_t offset, const uint8_t* bytes, size_t n, int offsetDigits);
std::string Quoted(const std::string& bytes);  // a JSON-style quoted text, escapes included
// A byte count parsed from text: decimal, or hexadecimal after 0x; nullopt when the text is
// not one, or is negative, or is beyond 2^53.
std::optional<uint64_t> ParseByteCount(const std::string& text);

// ---- The system around the tool (system.cpp) ------------------------------------------------
namespace fs = std::filesystem;

std::vector<std::string> Utf8Arguments(int argc, char** argv);  // UTF-8 on every system
void PrepareConsole();                 // stdout and stderr as byte streams, UTF-8 consoles
bool StderrIsTerminal();
// Ctrl-C: the handler only sets a flag, read by the work at its next chance.
void CatchInterrupts();
bool Interrupted();
void RaiseInterrupt();                 // as if Ctrl-C had been pressed
void SleepMilliseconds(int ms);
int ProcessId();

fs::path PathFromUtf8(const std::string& utf8);
std::string Utf8Of(const fs::path& p);
// A full native path for the host (absolute and normal, no trailing separator but a root's).
std::string FullPath(const std::string& utf8);
bool MarkHidden(const fs::path& p);    // where the system has a hidden attribute
// Asks that the file's unwritten ranges take no space (NTFS); elsewhere they never do.
void MarkSparse(const fs::path& p);

// Test hooks, read from the environment once the host is loaded:
//   QVK_TEST_FAIL=NAME:N,NAME@FRAGMENT  the Nth call of NAME from now fails (and every later
//                                      one), or every NAME call whose path holds FRAGMENT;
//   QVK_TEST_CANCEL_AFTER_YIELDS=N      a clock that makes every folder's yield due, and an
//                                      interrupt raised at the Nth yield (stands in for Ctrl-C);
//   QVK_TEST_HOLD_AT_YIELD=N            the same clock; at the Nth yield qvk says so on stderr
//                                      and waits (up to 30 s) for a real SIGINT.
void InstallTestHooks(host::Host& h);
void AtYieldForTests(int yieldNumber);
std::optional<std::string> Environment(const char* name);

}  // namespace qvk_tool
