// qvk: the demo, qvk's main job. In a fresh temporary folder it builds a small tree through the
// plug-in's own streams (hidden entries, a sparse file past 4 GiB, a name outside Windows-1252),
// shows size, list, info, a copy and dumps of it, and removes the folder.
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "tools/qvk/command.h"

namespace qvk_tool {
namespace {

constexpr double kFiveGiB = 5.0 * 1024 * 1024 * 1024;
const char* const kOutsideLatin1 =
    "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xE6\x97\xA5\xE6\x9C\xAC.txt";  // "Ωμέγα 日本.txt"

// Creates `path` with CreateMegafileQVK and lets `fill` write it through the stream.
void MakeFile(Host& h, const fs::path& path, const std::function<void(const ObjectRef&)>& fill) {
  const std::string full = Utf8Of(path);
  ObjectRef item = h.folderItem(HostPath(full));
  ObjectRef stream =
      item ? h.call(item,
                    "CreateMegafileQVK(MacType as string, MacCreator as string) as MegafileQVK",
                    {Value(h.newString("")), Value(h.newString(""))})
                 .object
           : ObjectRef();
  if (!stream) throw Failure{"cannot create", full, "the plug-in could not create it"};
  fill(stream);
  h.call(stream, "Close");
}

void MakeFolder(const fs::path& path) {
  std::error_code error;
  if (!fs::create_directory(path, error))
    throw Failure{"cannot create", Utf8Of(path), error ? error.message() : "it exists"};
}

void Write(Host& h, const ObjectRef& stream, const std::string& text) {
  h.call(stream, "Write(data as string)", {Value(h.newString(text))});
}

// The demo's tree; what each entry shows is on its line.
void BuildTree(Host& h, const fs::path& root) {
  MakeFile(h, root / "readme.txt", [&](const ObjectRef& s) {
    Write(h, s, "A small tree that qvk made to put QVK Files to work.\n");
  });
  MakeFile(h, root / "numbers.bin", [&](const ObjectRef& s) {  // the stream's byte forms
    h.call(s, "WriteLong(data as Integer)", {Value(258)});     // 00 00 01 02
    h.set(s, "LittleEndian", Value(true));
    h.call(s, "WriteLong(data as Integer)", {Value(258)});  // 02 01 00 00
    h.call(s, "WriteShort(data as Integer)", {Value(-2)});  // FE FF
    h.set(s, "LittleEndian", Value(false));
    h.call(s, "WriteShort(data as Integer)", {Value(-2)});  // FF FE
    h.call(s, "WritePString(data as string)", {Value(h.newString("MegafileQVK"))});
  });
  // Past 4 GiB in little space: made empty, marked sparse where the system asks for that, then
  // extended through a stream opened for writing.
  const fs::path sparse = root / "sparse-5GiB.bin";
  MakeFile(h, sparse, [](const ObjectRef&) {});
  MarkSparse(sparse);
  ObjectRef item = h.folderItem(HostPath(Utf8Of(sparse)));
  ObjectRef s =
      item
          ? h.call(item, "OpenAsMegafileQVK(write as Boolean) as MegafileQVK", {Value(true)}).object
          : ObjectRef();
  if (!s) throw Failure{"cannot open", Utf8Of(sparse), "the plug-in could not open it for writing"};
  h.set(s, "Length", Value(kFiveGiB + 16));
  h.set(s, "Position", Value(kFiveGiB));
  Write(h, s, "past 4 GiB here!");
  h.call(s, "Close");
  MakeFile(h, root / PathFromUtf8(kOutsideLatin1), [&](const ObjectRef& s) {
    Write(h, s, "This name has characters that Windows-1252 cannot hold.\n");
  });
  const fs::path notes = root / ".hidden-notes.txt";  // hidden by its leading dot
  MakeFile(h, notes, [&](const ObjectRef& s) { Write(h, s, "hidden\n"); });
  MarkHidden(notes);
  MakeFolder(root / ".cache");  // a hidden folder with a visible file in it
  MarkHidden(root / ".cache");
  MakeFile(h, root / ".cache" / "inside.dat",
           [&](const ObjectRef& s) { h.set(s, "Length", Value(4096.0)); });
  MakeFolder(root / "photos");
  MakeFolder(root / "photos" / "2026");
  MakeFile(h, root / "photos" / "2026" / "winter.raw",
           [&](const ObjectRef& s) { h.set(s, "Length", Value(3.0 * 1024 * 1024)); });
}

fs::path FreshFolder() {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) throw Failure{"cannot create", "temporary folder", error.message()};
  for (int n = 0; n < 1000; ++n) {
    fs::path candidate =
        base / ("qvk-demo-" + std::to_string(ProcessId()) + "-" + std::to_string(n));
    if (fs::create_directory(candidate, error)) return candidate;
  }
  throw Failure{"cannot create", Utf8Of(base / "qvk-demo-*"), "no fresh name was free"};
}

// Runs one step, printed as the command a person would type; a failing step is reported and
// the demo goes on. A failed write to stdout ends the demo.
int Step(const std::string& command, const std::function<int()>& run) {
  Print("\n$ qvk %s\n", command.c_str());
  FinishOutput();
  try {
    const int code = run();
    FinishOutput();
    return code;
  } catch (const Failure& f) {
    if (OutputFailed()) throw;
    return Report(f);
  }
}

std::string Arg(const fs::path& p) { return QuotedName(Utf8Of(p), true); }

// A step of the demo: the command as a person would type it, and the command run.
struct DemoStep {
  std::string command;
  std::function<int()> run;
};

// The demo's steps on the tree at `root`, in order.
std::vector<DemoStep> Steps(Host& h, const fs::path& root) {
  const std::string folder = Utf8Of(root), sparse = Utf8Of(root / "sparse-5GiB.bin");
  const std::string numbers = Utf8Of(root / "numbers.bin");
  const std::string copied = Utf8Of(root / "numbers copy.bin");
  auto size = [&h, folder](bool skipHidden) {
    SizeOptions o;
    o.path = folder;
    o.skipHiddenFolders = skipHidden;
    return RunSize(h, o);
  };
  auto dump = [&h](const std::string& path, const char* as, std::optional<int32_t> count,
                   const char* offset) {
    DumpOptions o;
    o.path = path;
    o.as = as;
    o.count = count;
    o.offset = offset;
    return RunDump(h, o);
  };
  return {
      {"size " + Arg(root), [=] { return size(false); }},
      {"size --skip-hidden-folders " + Arg(root), [=] { return size(true); }},
      {"list " + Arg(root),
       [&h, folder] {
         ListOptions o;
         o.path = folder;
         return RunList(h, o);
       }},
      {"info " + Arg(sparse),
       [&h, sparse] {
         InfoOptions o;
         o.path = sparse;
         return RunInfo(h, o);
       }},
      {"copy " + Arg(numbers) + " " + Arg(copied),
       [&h, numbers, copied] {
         CopyOptions o;
         o.source = numbers;
         o.destination = copied;
         return RunCopy(h, o);
       }},
      {"dump --as long " + Arg(copied) + " --count 2",
       [=] { return dump(copied, "long", 2, "0"); }},
      {"dump --as pstring --offset 12 " + Arg(copied),
       [=] { return dump(copied, "pstring", std::nullopt, "12"); }},
      {"dump --offset 5368709120 " + Arg(sparse),
       [=] { return dump(sparse, "bytes", std::nullopt, "5368709120"); }},
  };
}

}  // namespace

int RunDemo(Host& h) {
  CatchInterrupts();
  const fs::path root = FreshFolder();
  int status = 0;
  // The tree goes on every way out (a signal that ends qvk at once removes it too); the normal
  // one reports it.
  struct Removal {
    fs::path root;
    ~Removal() {
      RemoveOnSignal(LeftoverKind::Folder, "");
      std::error_code error;
      if (!root.empty()) fs::remove_all(root, error);
    }
  } removal{root};
  RemoveOnSignal(LeftoverKind::Folder, Utf8Of(root));
  Print("qvk demo: a small tree in %s\n", QuotedName(Utf8Of(root)).c_str());
  BuildTree(h, root);
  const std::string folder = Utf8Of(root);
  auto note = [&](int code) {
    if (code != 0 && status == 0) status = code;
  };
  bool first = true;
  for (const DemoStep& step : Steps(h, root)) {
    if (!first && Interrupted()) break;
    first = false;
    note(Step(step.command, step.run));
  }
  std::error_code error;
  removal.root.clear();
  fs::remove_all(root, error);
  RemoveOnSignal(LeftoverKind::Folder, "");
  if (error || fs::exists(root, error)) {
    note(Report({"cannot remove", folder, error.message()}));
  } else {
    Print("\nremoved %s\n", QuotedName(folder).c_str());
  }
  if (Interrupted()) note(kExitInterrupted);
  return status;
}

Command AddDemoCommand(CLI::App& app) {
  auto* demoCmd = app.add_subcommand(
      "demo", "The demo: a tree made, shown and removed (it writes a sparse file of 5 GiB).");
  return {demoCmd, RunDemo};
}

}  // namespace qvk_tool
