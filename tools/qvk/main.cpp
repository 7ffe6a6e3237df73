// qvk: the command line. Parses the arguments, loads the plug-in through host::Host, runs one
// command and turns what went wrong into one line on stderr and an exit code.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <sstream>

#include "tools/qvk/qvk.h"

namespace qvk_tool {

int Report(const Failure& f) {
  // Output that failed because its reader went (SIGPIPE) ends qvk quietly, as it ends cat.
  if (OutputFailed() && StopSignal() != 0 && StopSignal() != SIGINT && f.what == "write error")
    return f.code;
  std::fflush(stdout);
  std::fputs(FailureLine(f).c_str(), stderr);
  return f.code;
}

namespace {

// Loads the plug-in and runs `command` on it; answers the exit code.
template <class Command>
int WithHost(Command command) {
  host::Host h(HostOptionsForTests());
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

// Runs `command` once for each path, in order. With several, a path that fails is reported and
// the others still run; text outputs are set apart by a blank line (list heads each with its
// path, as ls does) and the JSON documents make one array. Answers 130 when interrupted, else 1
// when any path failed.
template <class Options, class Command>
int EachPath(host::Host& h, const std::vector<std::string>& paths, Options o, Command command,
             bool named) {
  if (paths.size() == 1) {
    o.path = paths.front();
    return command(h, o);
  }
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  if (o.json) o.jsonInto = &all;
  int code = 0;
  bool shown = false;
  for (const std::string& path : paths) {
    if (Interrupted()) break;
    o.path = path;
    o.heading = (shown ? "\n" : "") + (named ? QuotedName(path) + ":\n" : "");
    int result;
    try {
      result = command(h, o);
      shown = true;
    } catch (const Failure& f) {
      if (OutputFailed()) throw;  // nothing more can be shown
      result = Report(f);
    }
    code = std::max(code, result);
  }
  if (o.json) PrintText(JsonText(all));
  FinishOutput();
  return code;
}

// What the figures mean where the files are Linux files (natively, and under Wine on drive Z:),
// for size and for list, each its own.
constexpr const char* kSizeOnLinux =
    "On Linux:\n"
    "  hidden   a name that begins with a dot. Only an entry's own mark counts: the contents of\n"
    "           a hidden folder are visible unless their own names begin with a dot.\n"
    "  links    a file with several hard links counts once for each of its names (du counts it\n"
    "           once). A link to a folder counts as a folder and is not entered.\n"
    "  errors   the walk stops at the first folder it cannot read, and qvk then fails: /proc,\n"
    "           for one, has such folders (and files whose size reads as 0).\n"
    "  paths    limited as on Windows: the walk cannot reach a path longer than 260\n"
    "           characters (MAX_PATH).\n";
constexpr const char* kListOnLinux =
    "On Linux:\n"
    "  hidden   a name that begins with a dot; a hidden folder's contents are visible unless\n"
    "           their own names begin with a dot.\n"
    "  links    a link is its own entry, of no length; with --tree a link to a folder is shown\n"
    "           and not entered.\n"
    "  errors   with --tree a folder below that cannot be read is reported with the system's\n"
    "           reason and the rest is listed, with exit 1.\n"
    "  paths    the snapshot reads names in UTF-16, and folders past 260 characters too.\n";

// Which figures depend on the system qvk runs on, and why: one place, for qvk --help.
constexpr const char* kFiguresBySystem =
    "Figures that depend on the system:\n"
    "  Natively (our Win32 layer) and on Windows a link is its own entry: a link to a file has\n"
    "  no length (info says so), a dangling link is listed. Under Wine, which shows the Linux\n"
    "  files of drive Z: as Windows files, links to files show at their target's size and\n"
    "  dangling links are left out; the compressed length of a sparse file is its length, not\n"
    "  the space it takes; created is the file's last modification, where natively it is its\n"
    "  birth time (or its last modification where the file system keeps none).\n"
    "  copy --force: the replaced file keeps its permissions natively (mode and owner) and on\n"
    "  Windows (security descriptor and attributes, through ReplaceFileW), not under Wine,\n"
    "  whose ReplaceFileW gives it a new file's mode. A link is written through; a file with\n"
    "  several hard links is refused (the copy would part it from its other names).\n"
    "  \"..\" after a link: natively the folder above the link's target, as cp takes it; on\n"
    "  Windows the name before it is removed.\n"
    "  Under Wine the plug-in's walk names folders in the ANSI code page: a name that the code\n"
    "  page cannot hold cannot be measured.\n";

// A count of 1 or more, as --top and --depth take it.
const CLI::Validator kCountOfOneOrMore(
    [](std::string& text) -> std::string {
      int n = 0;
      if (CLI::detail::lexical_cast(text, n) && n >= 1) return {};
      return text + " is not a whole number of 1 or more";
    },
    "COUNT");

// CLI11 finds a required argument missing before it looks at options it does not know: the
// first long option that neither the command nor qvk knows, when there is one, is the better
// message ("list --bogus" is a mistyped option, not a missing path).
std::optional<std::string> UnknownOption(CLI::App& app, const std::vector<std::string>& args) {
  CLI::App* command = nullptr;
  for (size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    const std::string& a = args[i];
    if (!command) {
      for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        if (sub->check_name(a)) command = sub;
      if (command) continue;
    }
    if (a.rfind("--", 0) != 0) continue;
    const std::string name = a.substr(0, a.find('='));
    if (!(command && command->get_option_no_throw(name)) && !app.get_option_no_throw(name))
      return a;
  }
  return std::nullopt;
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
  app.footer(kFiguresBySystem);
  app.require_subcommand(0, 1);
  app.fallthrough(false);
  app.allow_windows_style_options(false);  // "/data" is a path, on Windows too
  bool version = false;
  app.add_flag("--version", version, "The versions of qvk and of the plug-in");

  SizeOptions size;
  std::vector<std::string> sizePaths;
  auto* sizeCmd = app.add_subcommand("size", "Measure a folder tree (DirectorySizeQVK.Update).");
  sizeCmd->add_option("PATH", sizePaths, "Folders to measure")->required();
  auto* flat = sizeCmd->add_flag("--flat", size.flat,
                                 "Only the folder's own entries, not the folders below");
  sizeCmd->add_flag("--skip-hidden-folders", size.skipHiddenFolders,
                    "Count hidden folders but do not look inside them");
  sizeCmd->add_flag("--json", size.json,
                    "One JSON object with every DirectorySizeQVK property (--each: an array of "
                    "rows; several paths: an array of these)");
  auto* each = sizeCmd
                   ->add_flag("--each", size.each,
                              "One row per entry of the folder (a FileListQVK of it, then a "
                              "DirectorySizeQVK per sub-folder), sorted, with the total; "
                              "counts take in the entry itself")
                   ->excludes(flat);
  sizeCmd->add_option("--top", size.top, "With --each: only the first N rows once sorted")
      ->check(kCountOfOneOrMore)
      ->needs(each);
  sizeCmd->add_option("--sort", size.sort, "With --each: size (largest first, the default) or name")
      ->check(CLI::IsMember({"size", "name"}))
      ->needs(each);
  sizeCmd->footer(kSizeOnLinux);

  ListOptions list;
  std::vector<std::string> listPaths;
  auto* listCmd = app.add_subcommand("list", "List a folder's entries (FileListQVK).");
  listCmd->add_option("PATH", listPaths, "Folders to list")->required();
  listCmd->add_flag("--json", list.json,
                    "A JSON array of entries (--tree: a folder's own under \"entries\"; several "
                    "paths: an array of {path, entries})");
  listCmd
      ->add_option("--sort", list.sort,
                   "size (largest first), date (last modified first) or name; default: the "
                   "snapshot's order")
      ->check(CLI::IsMember({"size", "date", "name"}));
  listCmd->add_flag("--reverse", list.reverse, "The order turned round");
  auto* tree = listCmd->add_flag("--tree", list.tree,
                                 "The folders below as well, through each entry's Item (a link "
                                 "to a folder is shown, not entered)");
  listCmd->add_option("--depth", list.depth, "With --tree: levels shown, 1 being the folder's own")
      ->check(kCountOfOneOrMore)
      ->needs(tree);
  listCmd->footer(kListOnLinux);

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
  copyCmd->add_flag("--force", copy.force,
                    "Replace DST when it exists: all or nothing, the replaced file keeping its "
                    "permissions (not under Wine); a link is written through, a file with "
                    "several hard links refused");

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
    const std::optional<std::string> unknown =
        dynamic_cast<const CLI::RequiredError*>(&e) ? UnknownOption(app, args) : std::nullopt;
    if (unknown)
      std::fprintf(stderr,
                   "qvk: bad usage: The following argument was not expected: %s (see qvk --help)\n",
                   unknown->c_str());
    else
      std::fprintf(stderr, "qvk: bad usage: %s (see qvk --help)\n", e.what());
    return kExitUsage;
  }
  if (version) return RunVersion();
  if (args.size() <= 1) return Help([&] { PrintText(app.help()); });

  if (*sizeCmd)
    return WithHost([&](host::Host& h) { return EachPath(h, sizePaths, size, RunSize, false); });
  if (*listCmd)
    return WithHost([&](host::Host& h) { return EachPath(h, listPaths, list, RunList, true); });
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
    const int code = qvk_tool::Main(argc, argv);
    qvk_tool::EndAsSignalled();
    return code;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "qvk: internal error 'host': %s\n", e.what());
    return qvk_tool::kExitFailure;
  }
}
