// qvk: the command line. Parses the arguments, loads the plug-in through host::Host, runs one
// command and turns what went wrong into one line on stderr and an exit code.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <sstream>

#include "tools/qvk/qvk.h"

namespace qvk_tool {
namespace {

int Report(const Failure& f) {
  std::fflush(stdout);
  std::fputs(FailureLine(f).c_str(), stderr);
  return f.code;
}

// Loads the plug-in and runs `command` on it; answers the exit code.
template <class Command>
int WithHost(Command command) {
  host::Host h;
  if (!h.loaded())
    return Report(
        {"cannot load plug-in", "QVKFiles", "not found beside qvk, or it has no REALPluginMain"});
  InstallTestHooks(h);
  int code = 0;
  try {
    code = command(h);
    FinishOutput();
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

// Help on stdout, checked as every output is.
template <class Write>
int Help(Write write) {
  try {
    write();
    FinishOutput();
  } catch (const Failure& f) {
    return Report(f);
  }
  return 0;
}

// qvk's version and what can be found of the plug-in's: the version resource of the DLL on
// Windows, natively the build's (the library carries none), and the plug-in interface version
// it announced to the host.
int RunVersion() {
  return WithHost([](host::Host& h) {
    Print("qvk %s\n", QVK_VERSION);
    PrintText(PluginVersion());
    for (int v : h.announcedVersions()) Print(", plug-in interface version %d", v);
    Print("\n");
    return 0;
  });
}

int Main(int argc, char** argv) {
  PrepareConsole();
  std::vector<std::string> args = Utf8Arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());

  CLI::App app{
      "qvk: puts the QVK Files plug-in to work on real files and folders.\n"
      "`qvk demo` runs the demo on a tree it makes; `qvk COMMAND --help` tells more.",
      "qvk"};
  app.require_subcommand(0, 1);
  app.fallthrough(false);
  app.allow_windows_style_options(false);  // "/data" is a path, on Windows too
  bool version = false;
  app.add_flag("--version", version, "The versions of qvk and of the plug-in");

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
  auto* infoCmd =
      app.add_subcommand("info", "Show every file fact the plug-in answers for a file.");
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
  auto* dumpCmd =
      app.add_subcommand("dump", "Read values at a position with the stream's readers.");
  dumpCmd->add_option("FILE", dump.path, "File to read")->required();
  dumpCmd->add_option("--offset", dump.offset, "Byte offset to start at (decimal or 0x hex)");
  dumpCmd
      ->add_option("--count", dump.count,
                   "Values to read (default: 256 bytes, 32 shorts or longs, 8 pstrings)")
      ->check(CLI::Range(1, 1 << 24));
  dumpCmd->add_flag("--little-endian", dump.littleEndian, "Least significant byte first");
  dumpCmd->add_option("--as", dump.as, "bytes (hex and ASCII), short, long or pstring")
      ->check(CLI::IsMember({"bytes", "short", "long", "pstring"}));

  ClassesOptions classes;
  auto* classesCmd =
      app.add_subcommand("classes", "Every class the plug-in registered, as the host sees it.");
  classesCmd->add_flag("--json", classes.json, "A JSON array of classes");

  auto* demoCmd = app.add_subcommand(
      "demo", "The demo: a tree made, shown and removed (it writes a sparse file of 5 GiB).");

  try {
    app.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0)  // --help
      return Help([&] {
        std::ostringstream text;
        app.exit(e, text, text);
        PrintText(text.str());
      });
    std::fprintf(stderr, "qvk: bad usage: %s (see qvk --help)\n", e.what());
    return kExitUsage;
  }
  if (version) return RunVersion();
  if (args.size() <= 1) return Help([&] { PrintText(app.help()); });

  if (*sizeCmd) return WithHost([&](host::Host& h) { return RunSize(h, size); });
  if (*listCmd) return WithHost([&](host::Host& h) { return RunList(h, list); });
  if (*infoCmd) return WithHost([&](host::Host& h) { return RunInfo(h, info); });
  if (*copyCmd) return WithHost([&](host::Host& h) { return RunCopy(h, copy); });
  if (*dumpCmd) return WithHost([&](host::Host& h) { return RunDump(h, dump); });
  if (*classesCmd) return WithHost([&](host::Host& h) { return RunClasses(h, classes); });
  if (*demoCmd) return WithHost([](host::Host& h) { return RunDemo(h); });
  std::fprintf(stderr, "qvk: bad usage: a command is required (see qvk --help)\n");
  return kExitUsage;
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
