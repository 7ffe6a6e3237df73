// qvk size: a folder tree measured by DirectorySizeQVK.Update, as text or JSON (size --each is in
// size_each.cpp).
#include <cstdio>

#include "tools/qvk/command.h"
#include "tools/qvk/progress.h"

namespace qvk_tool {

namespace {
// Runs the plug-in's folder walk through the host and prints the figures it leaves on the object.
// RunSize checks the path, creates the object, installs a yield callback that passes on interrupts
// and draws progress, and then calls the walk. It takes the callback away and reads the figures
// before closing the object. The walk returns only success or failure, so after a failure
// WhyWalkFailed looks through the tree for a reason. The helpers for creation, progress and
// failure also serve --each.
constexpr const char* kWalkNaming = "the plug-in's walk names folders";  // WhyNotInCodePage

// The walk searches each folder with its path and "\\*.*", in the limit of a Windows path: a
// pattern of 260 characters is within it.
bool TooLongToWalk(const std::string& folder) { return Utf16Units(folder) + 4 > kWindowsPathLimit; }

// The first folder below `folder` that the walk would enter and the system cannot list, or
// whose path is too long: its quoted path and why; nullopt when there is none.
std::optional<std::string> FirstUnwalkable(const std::string& folder, bool skipHidden) {
  // An error on opening or advancing ends the loop quietly, with no reason given. Both callers
  // have already tested `folder` itself with WhyNotListable.
  std::error_code error;
  for (fs::directory_iterator it(PathFromUtf8(folder), error), end; !error && it != end;
       it.increment(error)) {
    // Kept apart from `error`, so that an entry whose type cannot be read is skipped and does not
    // end the loop.
    std::error_code kind;
    // is_directory follows links, so a link to a folder passes it and needs the second test.
    // Without that, a link to a parent folder could make the recursion go round.
    if (!it->is_directory(kind) || it->is_symlink(kind)) continue;  // links are not entered
    const std::string sub = Utf8Of(it->path());
    // Tested before the checks below: a folder the walk passes over cannot be what stopped it.
    if (skipHidden && HiddenEntry(sub)) continue;
    if (TooLongToWalk(sub)) return QuotedName(sub, true) + ": " + kTooLong;
    if (auto why = WhyNotInCodePage(sub, kWalkNaming)) return QuotedName(sub, true) + ": " + *why;
    if (auto why = WhyNotListable(sub)) return QuotedName(sub, true) + ": " + *why;
    // `sub` has passed its own checks by now, so a parent is reported before anything inside it.
    if (auto below = FirstUnwalkable(sub, skipHidden)) return below;
  }
  return std::nullopt;
}

}  // namespace

std::string WhyWalkFailed(const std::string& full, const SizeOptions& o) {
  // Four units go to the pattern: with a limit of 260, a folder path of 256 is accepted and one of
  // 257 is too long.
  if (TooLongToWalk(full)) return kTooLong;
  if (auto why = WhyNotInCodePage(full, kWalkNaming)) return *why;
  if (auto why = WhyNotListable(full)) return *why;
  // A flat walk enters no folder below, so searching there could blame one it never touched.
  if (o.flat) return "the walk could not read it";
  if (auto found = FirstUnwalkable(full, o.skipHiddenFolders))
    return "a folder in it could not be read: " + *found;
  // The search reads the disk afresh after the walk, so it may find nothing wrong any more.
  return "the walk stopped at a folder it could not read";
}

ObjectRef NewDirectorySize(Host& h, const std::string& full, const SizeOptions& o) {
  ObjectRef size = h.newInstance("DirectorySizeQVK");
  if (!size) throw Failure{"cannot measure", full, "the plug-in gave no DirectorySizeQVK"};
  // Set before the first Update. With --each the same object then measures each sub-folder in
  // turn, under this one setting.
  h.set(size, "IgnoreHiddenFolderContent", Value(o.skipHiddenFolders));
  return size;
}

double DataBytesSoFar(Host& h, const ObjectRef& size) {
  return h.get(size, "VisibleLogicalDataForkSize").asDouble() +
         h.get(size, "HiddenLogicalDataForkSize").asDouble();
}

void WatchMeasure(Host& h, const ObjectRef& size, Progress& progress, std::function<void()> draw) {
  CatchInterrupts();
  // `h`, `size` and `progress` are held by reference, so the caller must replace this callback
  // before they go out of scope. `draw` is moved in and owned here, but what it captured is under
  // the same rule.
  h.onYield([&h, &size, &progress, draw = std::move(draw), yields = 0]() mutable {
    AtYieldForTests(++yields);
    // The walk is inside a host call at this point, so an interrupt reaches it through the
    // property. Callers read Cancel back afterwards to learn that the figures are partial.
    if (Interrupted()) h.set(size, "Cancel", Value(true));
    if (progress.Due()) draw();
  });
}

namespace {

// Every DirectorySizeQVK property as one JSON object, each by the kind of its value.
void PrintSizeJson(Host& h, const ObjectRef& size, const SizeOptions& o) {
  Json out = Json::object();
  const host::ClassInfo* info = h.findClass("DirectorySizeQVK");
  // A class that is not found gives an empty list, and so an empty JSON object.
  for (const host::PropertyInfo& p : info ? info->properties : std::vector<host::PropertyInfo>{}) {
    const Value v = h.get(size, p.name);
    if (v.kind == Value::Kind::Double)  // the kind the host's row of the type gave it
      out[p.name] = NumberOf(v.asDouble());
    else if (v.kind == Value::Kind::Boolean)
      out[p.name] = v.asBoolean();
    else if (v.kind == Value::Kind::Integer)
      out[p.name] = v.asInteger();
    else if (v.kind == Value::Kind::Object && h.isFolderItem(v.object))
      PutName(out, p.name, RealName(h.pathOf(v.object)));
    else
      out[p.name] = nullptr;
  }
  // With `jsonInto` the object joins the caller's array and nothing is printed here.
  if (o.jsonInto)
    o.jsonInto->push_back(out);
  else
    PrintText(JsonText(out));
}

// The figures as a table: visible, hidden and the total.
void PrintSizeText(Host& h, const ObjectRef& size, const std::string& full, const SizeOptions& o,
                   bool cancelled) {
  // The prefix completes the property names: "Hidden" reads HiddenLogicalTotalSize,
  // HiddenFilesCount and HiddenFolderCount.
  auto row = [&](const char* label, const char* prefix) {
    const std::string p = prefix;
    const double bytes = h.get(size, p + "LogicalTotalSize").asDouble();
    Print("%-9s %10d %10d %16s  %s\n", label, h.get(size, p + "FilesCount").asInteger(),
          h.get(size, p + "FolderCount").asInteger(), GroupedBytes(bytes).c_str(),
          HumanBytes(bytes).c_str());
  };
  Print("%sfolder    %s\n", o.heading.c_str(), QuotedName(full).c_str());
  Print("walk      %s%s\n", o.flat ? "this folder only" : "every folder below",
        o.skipHiddenFolders ? ", not into hidden folders" : "");
  if (cancelled) Print("status    cancelled: the figures are partial\n");
  Print("%-9s %10s %10s %16s\n", "", "files", "folders", "bytes");
  row("visible", "Visible");
  row("hidden", "Hidden");
  row("total", "");
}

}  // namespace

int RunSize(Host& h, const SizeOptions& o) {
  // Handed over before any check, as RunSizeEach checks the path and opens the folder itself.
  if (o.each) return RunSizeEach(h, o);
  const std::string full = FullPath(o.path);
  Require(full, "cannot measure", Want::Folder);
  ObjectRef folder = FolderItemOf(h, full, "cannot measure");
  ObjectRef size = NewDirectorySize(h, full, o);

  Progress progress(StderrIsTerminal());
  WatchMeasure(h, size, progress, [&] {
    const int files =
        h.get(size, "VisibleFilesCount").asInteger() + h.get(size, "HiddenFilesCount").asInteger();
    const int folders = h.get(size, "VisibleFolderCount").asInteger() +
                        h.get(size, "HiddenFolderCount").asInteger();
    progress.Draw("measuring: " + std::to_string(files) + " files, " + std::to_string(folders) +
                  " folders, " + HumanBytes(DataBytesSoFar(h, size)));
  });
  // The second argument asks for the folders below: --flat makes it false. The yield callback does
  // its work during this call.
  const bool ok =
      h.call(size, kUpdate, {Value(folder), Value(!o.flat), Value(kYieldTicks)}).asBoolean();
  // The callback refers to locals of this function, so it must not outlive them.
  h.onYield([] {});
  progress.Clear();
  if (!ok) {
    // Closed here because the throw skips the Close further down.
    h.call(size, "Close");
    throw Failure{"cannot measure", full, WhyWalkFailed(full, o)};
  }
  // A cancelled walk is not an error: its partial figures are still printed, and the exit code
  // tells.
  const bool cancelled = h.get(size, "Cancel").asBoolean();

  if (o.json)
    PrintSizeJson(h, size, o);
  else
    PrintSizeText(h, size, full, o, cancelled);
  FinishOutput();
  h.call(size, "Close");
  if (cancelled)
    std::fprintf(stderr, "qvk: measuring %s was cancelled\n", QuotedName(full, true).c_str());
  // An interrupt after the last yield leaves `cancelled` false; the figures are then whole, but
  // the exit code still reports the interrupt.
  return cancelled || Interrupted() ? kExitInterrupted : 0;
}

namespace {

// What the figures mean, by the rules of the system qvk runs on.
std::string SizeRules() {
  return std::string(RulesHeading()) + "  hidden   " + HiddenRule() +
         ".\n"
         "           Only an entry's own mark counts: the contents of a hidden folder are\n"
         "           visible unless they are marked themselves.\n"
         "  links    a file with several hard links counts once for each of its names (du counts "
         "it\n"
         "           once). A link to a folder counts as a folder and is not entered.\n"
         "  errors   the walk stops at the first folder it cannot read, and qvk then fails:\n"
         "           /proc, for one, has such folders (and files whose size reads as 0).\n"
         "  paths    limited as on Windows: the walk cannot reach a path longer than 260\n"
         "           characters (MAX_PATH).\n";
}

// size's options; several paths are measured one after the other.
struct SizeArguments {
  SizeOptions options;
  std::vector<std::string> paths;
};

}  // namespace

Command AddSizeCommand(CLI::App& app) {
  // Shared because the options are bound by reference and filled in at parsing, after this
  // function has returned. The returned lambda keeps them alive until the command runs.
  auto a = std::make_shared<SizeArguments>();
  SizeOptions& size = a->options;
  auto* sizeCmd = app.add_subcommand("size", "Measure a folder tree (DirectorySizeQVK.Update).");
  sizeCmd->add_option("PATH", a->paths, "Folders to measure")->required();
  auto* flat = sizeCmd->add_flag("--flat", size.flat,
                                 "Only the folder's own entries, not the folders below");
  sizeCmd->add_flag("--skip-hidden-folders", size.skipHiddenFolders,
                    "Count hidden folders but do not look inside them");
  sizeCmd->add_flag("--json", size.json,
                    "One JSON object with every DirectorySizeQVK property (--each: an array of "
                    "rows; several paths: an array of these)");
  // Refused together with --flat, since each sub-folder's row is measured to its full depth.
  auto* each = sizeCmd
                   ->add_flag("--each", size.each,
                              "One row per entry of the folder (a FileListQVK of it, then a "
                              "DirectorySizeQVK per sub-folder), sorted, with the total; "
                              "counts take in the entry itself")
                   ->excludes(flat);
  sizeCmd->add_option("--top", size.top, "With --each: only the first N rows once sorted")
      ->check(CountOfOneOrMore())
      ->needs(each);
  sizeCmd->add_option("--sort", size.sort, "With --each: size (largest first, the default) or name")
      ->check(CLI::IsMember({"size", "name"}))
      ->needs(each);
  sizeCmd->footer(SizeRules());
  // RunSize is passed with or without --each, and picks the form itself.
  return {sizeCmd, [a](Host& h) { return EachPath(h, a->paths, a->options, RunSize, false); }};
}

}  // namespace qvk_tool
