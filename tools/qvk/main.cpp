// qvk: the command line. Parses the arguments, loads the plug-in through host::Host, runs one
// command and turns what went wrong into one line on stderr and an exit code.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <sstream>

#include "tools/qvk/command.h"

namespace qvk_tool {

int Report(const Failure& f) {
  ThrowIfOutOfMemory();  // a failure that want of memory made is that
  // Output that failed because its reader went (SIGPIPE) ends qvk quietly, as it ends cat.
  // So does it where the system has no SIGPIPE, with the code a shell shows for it (Windows).
  if (OutputFailed() && f.what == "write error" &&
      ((StopSignal() != 0 && StopSignal() != SIGINT) || f.code == kExitReaderGone))
    return f.code;
  std::fflush(stdout);
  std::fputs(FailureLine(f).c_str(), stderr);
  return f.code;
}

const CLI::Validator& BlockBytes() {
  static const CLI::Validator bytes(
      [](std::string& text) -> std::string {
        long long n = 0;
        if (CLI::detail::lexical_cast(text, n) && n >= 1 && n <= kMaxBlockBytes) return {};
        return text + " is not a whole number of bytes from 1 to " +
               std::to_string(kMaxBlockBytes) + " (no suffix such as k or M is taken)";
      },
      "BYTES");
  return bytes;
}

const CLI::Validator& CountOfOneOrMore() {
  static const CLI::Validator count(
      [](std::string& text) -> std::string {
        int n = 0;
        if (CLI::detail::lexical_cast(text, n) && n >= 1) return {};
        return text + " is not a whole number of 1 or more";
      },
      "COUNT");
  return count;
}

namespace {

// Loads the plug-in and runs `command` on it; answers the exit code.
template <class Command>
int WithHost(Command command) {
  host::Host h(HostOptionsForTests());
  const OutOfMemoryWatch watch(h);
  if (!h.loaded())
    return Report(
        {"cannot load plug-in", "QVKFiles", "not found beside qvk, or it has no REALPluginMain"});
  InstallTestHooks(h);
  int code = 0;
  try {
    code = command(h);
    ThrowIfOutOfMemory();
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

// CLI11 makes its help in string streams, which take a failed allocation for the end of the
// text and stop short without a word: the help is made twice, and two that differ mean that
// memory ran out while one was made.
template <class Make>
std::string Twice(Make make) {
  const std::string text = make();
  if (make() != text) throw std::bad_alloc();
  return text;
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

// Which figures depend on the system qvk runs on, and why: one place, for qvk --help.
constexpr const char* kFiguresBySystem =
    "Figures that depend on the system:\n"
    "  Natively (our Win32 layer) and on Windows a link is its own entry: a link to a file has\n"
    "  no length (info says so), a dangling link is listed. Under Wine, which shows the Linux\n"
    "  files of drive Z: as Windows files, links to files show at their target's size and\n"
    "  dangling links are left out; the compressed length of a sparse file is its length, not\n"
    "  the space it takes; created is the file's last modification, where natively it is its\n"
    "  birth time (or its last modification where the file system keeps none).\n"
    "  copy --force: the replaced file keeps what it was. Natively the copy gets its mode,\n"
    "  owner and group, POSIX ACL and extended attributes before it takes the name; what you\n"
    "  cannot give it (another's ownership, a group you are not in, an attribute only root may\n"
    "  set) refuses the replace, leaving the file as it was. On Windows ReplaceFileW keeps its\n"
    "  security descriptor and attributes, not under Wine, whose ReplaceFileW gives it a new\n"
    "  file's mode. A link is written through; a file with several hard links is refused (the\n"
    "  copy would part it from its other names). A new copy takes natively the source's mode\n"
    "  less the umask, on Windows the security its folder gives a new file.\n"
    "  \"..\" after a link: natively the folder above the link's target, as cp takes it; on\n"
    "  Windows the name before it is removed.\n"
    "  Under Wine the plug-in's walk names folders in the ANSI code page: a name that the code\n"
    "  page cannot hold cannot be measured.\n";

// The command the arguments name (the first that is one of qvk's), or null.
CLI::App* CommandNamed(CLI::App& app, const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size() && args[i] != "--"; ++i)
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
      if (sub->check_name(args[i])) return sub;
  return nullptr;
}

// CLI11 finds a required argument missing before it looks at options it does not know: the
// first long option that neither the command nor qvk knows, when there is one, is the better
// message ("list --bogus" is a mistyped option, not a missing path).
std::optional<std::string> UnknownOption(CLI::App& app, CLI::App* command,
                                         const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0) continue;
    const std::string name = a.substr(0, a.find('='));
    if (!(command && command->get_option_no_throw(name)) && !app.get_option_no_throw(name))
      return a;
  }
  return std::nullopt;
}

// The first argument, when it is neither an option nor a command: a mistyped command.
std::optional<std::string> UnknownCommand(CLI::App* command, const std::vector<std::string>& args) {
  if (command || args.size() < 2 || args[1].empty() || args[1][0] == '-') return std::nullopt;
  return args[1];
}

// qvk itself, with --version, and then each command commands.def lists, in its order.
std::vector<Command> Describe(CLI::App& app, bool& version) {
  app.require_subcommand(0, 1);
  app.fallthrough(false);
  app.allow_windows_style_options(false);  // "/data" is a path, on Windows too
  app.add_flag("--version", version, "The versions of qvk and of the plug-in");
  std::vector<Command> commands{
#define QVK_COMMAND(name) Add##name##Command(app),
#include "tools/qvk/commands.def"
#undef QVK_COMMAND
  };
  app.footer(kFiguresBySystem);  // after the commands, which would each take it for their own
  return commands;
}

// What qvk does with arguments CLI11 did not take: help on stdout, else the usage error.
int ParseFailed(CLI::App& app, const std::vector<std::string>& args, const CLI::ParseError& e) {
  if (e.get_exit_code() == 0)  // --help
    return Help([&] {
      PrintText(Twice([&] {
        std::ostringstream text;
        app.exit(e, text, text);
        if (!text) throw std::bad_alloc();
        return text.str();
      }));
    });
  // The help to see is the command's own, when a command was named.
  CLI::App* command = CommandNamed(app, args);
  const std::string help = command ? "qvk " + command->get_name() + " --help" : "qvk --help";
  const bool extra =
      dynamic_cast<const CLI::RequiredError*>(&e) || dynamic_cast<const CLI::ExtrasError*>(&e);
  const std::optional<std::string> option =
      extra ? UnknownOption(app, command, args) : std::nullopt;
  const std::optional<std::string> unknownCommand = UnknownCommand(command, args);
  std::string what = e.what();
  if (unknownCommand)
    what = "unknown command " + QuotedName(*unknownCommand, true);
  else if (option)
    what = "unknown option " + QuotedName(*option, true);
  std::fprintf(stderr, "qvk: bad usage: %s (see %s)\n", what.c_str(), help.c_str());
  return kExitUsage;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args = Utf8Arguments(argc, argv);
  if (const int watched = RunLeftoverWatcher(args); watched >= 0) return watched;
  PrepareConsole();
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());

  CLI::App app{
      "qvk: puts the QVK Files plug-in to work on real files and folders.\n"
      "`qvk demo` runs the demo on a tree it makes; `qvk COMMAND --help` tells more.",
      "qvk"};
  bool version = false;
  const std::vector<Command> commands = Describe(app, version);
  try {
    app.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const CLI::ParseError& e) {
    return ParseFailed(app, args, e);
  }
  if (version) return RunVersion();
  if (args.size() <= 1) return Help([&] { PrintText(Twice([&] { return app.help(); })); });
  for (const Command& c : commands)
    if (*c.app) return WithHost(c.run);
  std::fprintf(stderr, "qvk: bad usage: a command is required (see qvk --help)\n");
  return kExitUsage;
}

}  // namespace
}  // namespace qvk_tool

int main(int argc, char** argv) {
  try {
    const int code = qvk_tool::Main(argc, argv);
    qvk_tool::SayAllocationsNotReached();
    qvk_tool::EndAsSignalled();
    return code;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    qvk_tool::SayOnStderr(qvk_tool::kOutOfMemoryLine);
    return qvk_tool::kExitFailure;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "qvk: internal error 'host': %s\n", e.what());
    return qvk_tool::kExitFailure;
  }
}
