// qvk: the commands as main sees them. Each command's file adds it to the app with its options
// and answers what runs it; commands.def lists them, in the order of qvk --help.
#pragma once

#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tools/qvk/qvk.h"

namespace qvk_tool {

// A command added to qvk's app: `run` runs it once the arguments are read, on the loaded
// plug-in, and answers the exit code; it holds the command's options, which the app fills.
struct Command {
  CLI::App* app = nullptr;
  std::function<int(host::Host&)> run;
};

// Add<Name>Command(app): adds the command with its options to `app`.
#define QVK_COMMAND(name) Command Add##name##Command(CLI::App& app);
#include "tools/qvk/commands.def"
#undef QVK_COMMAND

// A count of 1 or more, as --top and --depth take it.
const CLI::Validator& CountOfOneOrMore();
// A block of 1 to kMaxBlockBytes bytes, as copy --block takes it: digits only.
constexpr long long kMaxBlockBytes = 256 * 1024 * 1024;
const CLI::Validator& BlockBytes();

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
  Json all = Json::array();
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
      if (OutputFailed() || f.code == kExitInterrupted) throw;  // nothing more is shown
      result = Report(f);
    }
    code = std::max(code, result);
  }
  if (o.json) PrintText(JsonText(all));
  FinishOutput();
  return code;
}

}  // namespace qvk_tool
