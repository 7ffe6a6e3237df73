// qvk: the command line. Parses the arguments, loads the plug-in through host::Host, runs one
// command and turns what went wrong into one line on stderr and an exit code.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "tools/qvk/qvk.h"

namespace qvk_tool {
namespace {

int Report(const Failure& f) {
  std::fflush(stdout);
  std::fprintf(stderr, "qvk: %s '%s': %s\n", f.what.c_str(), f.path.c_str(), f.reason.c_str());
  return f.code;
}

// Loads the plug-in and runs `command` on it; answers the exit code.
template <class Command>
int WithHost(Command command) {
  host::Host h;
  if (!h.loaded())
    return Report({"cannot load plug-in", "QVKFiles", "not found beside qvk, or it has no REALPluginMain"});
  InstallTestHooks(h);
  int code = 0;
  try {
    code = command(h);
  } catch (const Failure& f) {
    code = Report(f);
  }
  // QVK_CHECK_LEAKS: a test asks qvk to prove that it left nothing behind in the host.
  if (Environment("QVK_CHECK_LEAKS")) {
    const std::string leaks = h.leaks();
    if (!leaks.empty()) {
      std::fprintf(stderr, "qvk: leaks 'host': %s\n", leaks.c_str());
      if (code == 0) code = 3;
    }
  }
  return code;
}

int Main(int argc, char** argv) {
  PrepareConsole();
  std::vector<std::string> args = Utf8Arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());

  CLI::App app{"qvk: puts the QVK Files plug-in to work on real files and folders.\n"
               "With no command, or with `demo`, it runs the demo on a tree it makes.",
               "qvk"};
  app.require_subcommand(0, 1);
  app.fallthrough(false);

  SizeOptions size;
  auto* sizeCmd = app.add_subcommand("size", "Measure a folder tree (DirectorySizeQVK.Update).");
  sizeCmd->add_option("PATH", size.path, "Folder to measure")->required();
  sizeCmd->add_flag("--flat", size.flat, "Only the folder's own entries, not the folders below");
  sizeCmd->add_flag("--skip-hidden-folders", size.skipHiddenFolders,
                    "Count hidden folders but do not look inside them");
  sizeCmd->add_flag("--json", size.json, "One JSON object with every DirectorySizeQVK property");

  ListOptions list;
  auto* listCmd = app.add_subcommand("list", "List a folder's entries (FileListQVK).");
  listCmd->add_option("PATH", list.path, "Folder to list")->required();
  listCmd->add_flag("--json", list.json, "A JSON array of entries");

  InfoOptions info;
  auto* infoCmd = app.add_subcommand("info", "Show every file fact the plug-in answers for a file.");
  infoCmd->add_option("FILE", info.path, "File to examine")->required();
  infoCmd->add_flag("--json", info.json, "One JSON object");

  CopyOptions copy;
  auto* copyCmd = app.add_subcommand("copy", "Copy a file through two MegafileQVK streams.");
  copyCmd->add_option("SRC", copy.source, "File to copy")->required();
  copyCmd->add_option("DST", copy.destination, "Where the copy goes")->required();
  copyCmd->add_option("--block", copy.block, "Bytes per ReadBlock / WriteBlock (default 1 MiB)")
      ->check(CLI::Range(1, 256 * 1024 * 1024));
  copyCmd->add_flag("--force", copy.force, "Replace DST when it exists");

  DumpOptions dump;
  auto* dumpCmd = app.add_subcommand("dump", "Read values at a position with the stream's readers.");
  dumpCmd->add_option("FILE", dump.path, "File to read")->required();
  dumpCmd->add_option("--offset", dump.offset, "Byte offset to start at (decimal or 0x hex)");
  dumpCmd->add_option("--count", dump.count,
                      "Values to read (default: 256 bytes, 32 shorts or longs, 8 pstrings)")
      ->check(CLI::Range(1, 1 << 24));
  dumpCmd->add_flag("--little-endian", dump.littleEndian, "Least significant byte first");
  dumpCmd->add_option("--as", dump.as, "bytes (hex and ASCII), short, long or pstring")
      ->check(CLI::IsMember({"bytes", "short", "long", "pstring"}));

  ClassesOptions classes;
  auto* classesCmd = app.add_subcommand("classes", "Every class the plug-in registered, as the host sees it.");
  classesCmd->add_flag("--json", classes.json, "A JSON array of classes");

  auto* demoCmd = app.add_subcommand("demo", "The demo: a tree made, shown and removed (also: no command).");

  try {
    app.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    std::fprintf(stderr, "qvk: bad usage: %s (see qvk --help)\n", e.what());
    return kExitUsage;
  }

  if (*sizeCmd) return WithHost([&](host::Host& h) { return RunSize(h, size); });
  if (*listCmd) return WithHost([&](host::Host& h) { return RunList(h, list); });
  if (*infoCmd) return WithHost([&](host::Host& h) { return RunInfo(h, info); });
  if (*copyCmd) return WithHost([&](host::Host& h) { return RunCopy(h, copy); });
  if (*dumpCmd) return WithHost([&](host::Host& h) { return RunDump(h, dump); });
  if (*classesCmd) return WithHost([&](host::Host& h) { return RunClasses(h, classes); });
  (void)demoCmd;
  return WithHost([](host::Host& h) { return RunDemo(h); });
}

}  // namespace
}  // namespace qvk_tool

int main(int argc, char** argv) {
  try {
    return qvk_tool::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "qvk: internal error 'host': %s\n", e.what());
    return qvk_tool::kExitFailure;
  }
}
