// qvk: the commands size, list, info, copy, dump and classes, each as host code on the
// plug-in's registered members.
//
// Sections: shared helpers (checks of the paths given, progress on a terminal); size; list;
// info; copy; dump; classes.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "tools/qvk/qvk.h"

namespace qvk_tool {
namespace {

using host::Host;
using host::ObjectRef;
using host::Value;
using Json = nlohmann::ordered_json;

// The members qvk calls, by their registered declarations.
constexpr const char* kUpdate =
    "Update(folder as folderitem, recursive as boolean, ticks as integer) as boolean";
constexpr const char* kOpenStream = "OpenAsMegafileQVK(write as Boolean) as MegafileQVK";
constexpr const char* kCreateStream =
    "CreateMegafileQVK(MacType as string, MacCreator as string) as MegafileQVK";
constexpr const char* kReadBlock = "ReadBlock(count as integer) as memoryblock";
constexpr const char* kWriteBlock = "WriteBlock(data as memoryblock,count as integer)";
constexpr int32_t kYieldTicks = 2;  // ask for a yield every 2 ticks (32 ms)

// ---- Shared helpers -------------------------------------------------------------------------
enum class Want { Folder, File };

// Throws a Failure unless `full` names an existing entry of the wanted kind, as the system
// says: the system's reason when it cannot look at it. A file must be a regular file, decided
// before anything opens it: a FIFO or a device is never read.
void Require(const std::string& full, const char* what, Want want) {
  const PathState state = StateOf(full);
  switch (state.kind) {
    case Kind::Missing:
      throw Failure{what, full, state.reason};
    case Kind::Folder:
      if (want == Want::File) throw Failure{what, full, "is a folder, not a file"};
      return;
    case Kind::File:
      if (want == Want::Folder) throw Failure{what, full, "not a folder"};
      return;
    case Kind::Other:
      throw Failure{what, full, want == Want::Folder ? "not a folder" : "not a regular file"};
  }
}

// JSON text that is valid whatever the bytes it holds (each is valid UTF-8 by the time it gets
// here; the handler is the last guard).
std::string JsonText(const Json& j) {
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Puts a path or name under `key` as valid UTF-8 and, when its bytes are not that, the exact
// bytes in hex under `key`_bytes.
void PutName(Json& out, const std::string& key, const std::string& bytes) {
  out[key] = LossyUtf8(bytes);
  if (!ValidUtf8(bytes)) out[key + "_bytes"] = HexBytes(bytes);
}

// A name the plug-in answered, as text for a terminal and for JSON: the string's own bytes
// when they are UTF-8 (or of no stated encoding), its conversion to UTF-8 otherwise.
struct NameText {
  std::string bytes;     // UTF-8, valid or not
  std::string exact;     // the string's own bytes, when its text cannot be had as UTF-8
  std::string encoding;  // of `exact`
};
NameText NameOf(const host::StringRef& s) {
  if (!s) return {};
  const uint32_t encoding = s.encoding();
  if (encoding == host::kEncodingUTF8 || encoding == host::kEncodingUnknown)
    return {s.bytes(), {}, {}};
  const std::string utf8 = s.utf8();
  if (!utf8.empty() || s.bytes().empty()) return {utf8, {}, {}};
  const bool utf16 = encoding == host::kEncodingUTF16;
  return {utf16 ? LossyUtf8FromUtf16(s.bytes()) : LossyUtf8(s.bytes()), s.bytes(),
          utf16 ? "UTF-16LE" : std::to_string(encoding)};
}

ObjectRef FolderItemOf(Host& h, const std::string& full, const char* what) {
  ObjectRef item = h.folderItem(full);
  if (!item) throw Failure{what, full, "the host gave no folder item for it"};
  return item;
}

// A JSON number for a Double that holds a whole byte count, else the Double itself.
Json NumberOf(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.2e18) return Json(int64_t(v));
  return Json(v);
}

// One progress line on stderr, redrawn at most ten times a second; only on a terminal. The
// line is cut to the terminal's width, less room for the "^C" the terminal echoes, so that it
// never wraps and clearing it leaves the cursor at the start of a clean line.
class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled), start_(Clock::now()) {}
  ~Progress() { Clear(); }
  void Draw(const std::string& text, bool force = false) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (!force && drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "  %.1f s",
                  std::chrono::duration<double>(now - start_).count());
    const size_t room = Columns() - 3;
    std::string line = CutToColumns(text + elapsed, room);
    const size_t shown = Columns(line);
    if (shown < drawnColumns_) line.append(drawnColumns_ - shown, ' ');  // over the longer one
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
    drawnColumns_ = std::max(shown, drawnColumns_);
  }
  void Clear() {
    if (!drawn_) return;
    const size_t blank = std::min(drawnColumns_ + 2, Columns() - 1);  // the line and a "^C"
    std::fprintf(stderr, "\r%s\r", std::string(blank, ' ').c_str());
    std::fflush(stderr);
    drawn_ = false;
    drawnColumns_ = 0;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static size_t Columns() {
    const int columns = StderrColumns();
    return columns >= 8 ? size_t(columns) : 80;
  }
  static size_t Columns(const std::string& utf8) {  // one a character
    size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
  }
  static std::string CutToColumns(const std::string& utf8, size_t columns) {
    size_t n = 0, i = 0;
    for (; i < utf8.size(); ++i)
      if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && n++ == columns) break;
    return utf8.substr(0, i);
  }
  bool enabled_;
  bool drawn_ = false;
  size_t drawnColumns_ = 0;  // of the widest line drawn since the last clear
  Clock::time_point start_, last_;
};

// Every member of a folder item a file-facts query answers, with its result type.
struct Fact {
  const char* method;
  bool boolean;
};
constexpr Fact kFacts[] = {
    {"PhysicalFileDataLengthQVK", false},  {"LogicalFileDataLengthQVK", false},
    {"PhysicalFileResLengthQVK", false},   {"LogicalFileResLengthQVK", false},
    {"PhysicalFileTotalLengthQVK", false}, {"LogicalFileTotalLengthQVK", false},
    {"CompressedFileLengthQVK", false},    {"IsCompressedFileQVK", true},
    {"IsEncryptedFileQVK", true},
};

}  // namespace

// ---- size -----------------------------------------------------------------------------------
namespace {

// The walk searches each folder with its path and "\\*.*", in the limit of a Windows path.
bool TooLongToWalk(const std::string& folder) {
  return Utf16Units(folder) + 4 >= kWindowsPathLimit;
}

// The first folder below `folder` that the walk would enter and the system cannot list, or
// whose path is too long: its quoted path and why; nullopt when there is none.
std::optional<std::string> FirstUnwalkable(const std::string& folder, bool skipHidden) {
  std::error_code error;
  for (fs::directory_iterator it(PathFromUtf8(folder), error), end; !error && it != end;
       it.increment(error)) {
    std::error_code kind;
    if (!it->is_directory(kind) || it->is_symlink(kind)) continue;  // links are not entered
    const std::string sub = Utf8Of(it->path());
    if (skipHidden && HiddenEntry(sub)) continue;
    if (TooLongToWalk(sub)) return QuotedName(sub, true) + ": " + kTooLong;
    if (auto why = WhyNotListable(sub)) return QuotedName(sub, true) + ": " + *why;
    if (auto below = FirstUnwalkable(sub, skipHidden)) return below;
  }
  return std::nullopt;
}

// Why the plug-in's walk of `full` failed, as far as the system can tell: the folder itself,
// else the first folder in it that the system cannot list either. When the system finds
// nothing wrong, only what is known: the walk stopped.
std::string WhyWalkFailed(const std::string& full, const SizeOptions& o) {
  if (TooLongToWalk(full)) return kTooLong;
  if (auto why = WhyNotListable(full)) return *why;
  if (o.flat) return "the walk could not read it";
  if (auto found = FirstUnwalkable(full, o.skipHiddenFolders))
    return "a folder in it could not be read: " + *found;
  return "the walk stopped at a folder it could not read";
}

}  // namespace

int RunSize(Host& h, const SizeOptions& o) {
  const std::string full = FullPath(o.path);
  Require(full, "cannot measure", Want::Folder);
  ObjectRef folder = FolderItemOf(h, full, "cannot measure");
  ObjectRef size = h.newInstance("DirectorySizeQVK");
  if (!size) throw Failure{"cannot measure", full, "the plug-in gave no DirectorySizeQVK"};
  h.set(size, "IgnoreHiddenFolderContent", Value(o.skipHiddenFolders));

  Progress progress(StderrIsTerminal());
  int yields = 0;
  CatchInterrupts();
  h.onYield([&] {
    AtYieldForTests(++yields);
    if (Interrupted()) h.set(size, "Cancel", Value(true));
    const int files =
        h.get(size, "VisibleFilesCount").asInteger() + h.get(size, "HiddenFilesCount").asInteger();
    const int folders = h.get(size, "VisibleFolderCount").asInteger() +
                        h.get(size, "HiddenFolderCount").asInteger();
    const double bytes = h.get(size, "VisibleLogicalDataForkSize").asDouble() +
                         h.get(size, "HiddenLogicalDataForkSize").asDouble();
    progress.Draw("measuring: " + std::to_string(files) + " files, " + std::to_string(folders) +
                  " folders, " + HumanBytes(bytes));
  });
  const bool ok =
      h.call(size, kUpdate, {Value(folder), Value(!o.flat), Value(kYieldTicks)}).asBoolean();
  h.onYield([] {});
  progress.Clear();
  if (!ok) {
    h.call(size, "Close");
    throw Failure{"cannot measure", full, WhyWalkFailed(full, o)};
  }
  const bool cancelled = h.get(size, "Cancel").asBoolean();

  if (o.json) {
    Json out = Json::object();
    const host::ClassInfo* info = h.findClass("DirectorySizeQVK");
    for (const host::PropertyInfo& p :
         info ? info->properties : std::vector<host::PropertyInfo>{}) {
      const Value v = h.get(size, p.name);
      if (p.type == "Double")
        out[p.name] = NumberOf(v.asDouble());
      else if (p.type == "Boolean")
        out[p.name] = v.asBoolean();
      else if (p.type == "Integer")
        out[p.name] = v.asInteger();
      else if (v.kind == Value::Kind::Object && h.isFolderItem(v.object))
        PutName(out, p.name, h.pathOf(v.object));
      else
        out[p.name] = nullptr;
    }
    PrintText(JsonText(out));
  } else {
    auto row = [&](const char* label, const char* prefix) {
      const std::string p = prefix;
      const double bytes = h.get(size, p + "LogicalTotalSize").asDouble();
      Print("%-9s %10d %10d %16s  %s\n", label, h.get(size, p + "FilesCount").asInteger(),
            h.get(size, p + "FolderCount").asInteger(), GroupedBytes(bytes).c_str(),
            HumanBytes(bytes).c_str());
    };
    Print("folder    %s\n", QuotedName(full).c_str());
    Print("walk      %s%s\n", o.flat ? "this folder only" : "every folder below",
          o.skipHiddenFolders ? ", not into hidden folders" : "");
    if (cancelled) Print("status    cancelled: the figures are partial\n");
    Print("%-9s %10s %10s %16s\n", "", "files", "folders", "bytes");
    row("visible", "Visible");
    row("hidden", "Hidden");
    row("total", "");
  }
  FinishOutput();
  h.call(size, "Close");
  if (cancelled)
    std::fprintf(stderr, "qvk: measuring %s was cancelled\n", QuotedName(full, true).c_str());
  return cancelled || Interrupted() ? kExitInterrupted : 0;
}

// ---- list -----------------------------------------------------------------------------------
int RunList(Host& h, const ListOptions& o) {
  const std::string full = FullPath(o.path);
  Require(full, "cannot list", Want::Folder);
  ObjectRef folder = FolderItemOf(h, full, "cannot list");
  ObjectRef list = h.newInstance("FileListQVK", {Value(folder)});
  if (!list) throw Failure{"cannot list", full, "the plug-in gave no FileListQVK"};
  const int count = h.get(list, "Count").asInteger();
  bool empty = true;
  if (count == 0) {  // an empty snapshot: the system says whether the folder is empty
    const std::optional<std::string> why = WhyNotListable(full, &empty);
    if (why || !empty) {
      h.call(list, "Close");
      throw Failure{"cannot list", full, why ? *why : "the folder could not be read"};
    }
  }

  Json out = Json::array();
  if (!o.json)
    Print("%-6s  %-3s  %16s  %-10s  %-20s  %-20s  %s\n", "kind", "vis", "bytes", "size", "created",
          "modified", "name");
  for (int i = 0; i < count; ++i) {
    const Value name = h.call(list, "Name(index as integer) as string", {Value(i)});
    const NameText text = NameOf(name.string);
    const bool folderEntry =
        h.call(list, "Directory(index as integer) as boolean", {Value(i)}).asBoolean();
    const bool visible =
        h.call(list, "Visible(index as integer) as boolean", {Value(i)}).asBoolean();
    const double bytes =
        h.call(list, "LogicalDataLength(index as integer) as double", {Value(i)}).asDouble();
    const auto created = Iso8601From1904(
        h.call(list, "CreationDate(index as integer) as double", {Value(i)}).asDouble());
    const auto modified = Iso8601From1904(
        h.call(list, "ModificationDate(index as integer) as double", {Value(i)}).asDouble());
    if (o.json) {
      Json entry = Json::object();
      PutName(entry, "name", text.bytes);
      if (!text.exact.empty()) {
        entry["name_bytes"] = HexBytes(text.exact);
        entry["name_encoding"] = text.encoding;
      }
      entry["kind"] = folderEntry ? "folder" : "file";
      entry["visible"] = visible;
      entry["size"] = NumberOf(bytes);
      entry["created"] = created ? Json(*created) : Json(nullptr);
      entry["modified"] = modified ? Json(*modified) : Json(nullptr);
      out.push_back(entry);
    } else {
      Print("%-6s  %-3s  %16s  %-10s  %-20s  %-20s  %s\n", folderEntry ? "folder" : "file",
            visible ? "yes" : "no", GroupedBytes(bytes).c_str(), HumanBytes(bytes).c_str(),
            created.value_or("-").c_str(), modified.value_or("-").c_str(),
            QuotedName(text.bytes).c_str());
    }
  }
  if (o.json) PrintText(JsonText(out));
  FinishOutput();
  h.call(list, "Close");
  return 0;
}

// ---- info -----------------------------------------------------------------------------------
int RunInfo(Host& h, const InfoOptions& o) {
  const std::string full = FullPath(o.path);
  Require(full, "cannot examine", Want::File);
  ObjectRef item = FolderItemOf(h, full, "cannot examine");
  Json out = Json::object();
  PutName(out, "path", full);
  if (!o.json) Print("%-28s %s\n", "file", QuotedName(full).c_str());
  double dataLength = 0;
  for (const Fact& f : kFacts) {
    const Value v = h.call(item, f.method);
    if (f.boolean) {
      out[f.method] = v.asBoolean();
      if (!o.json) Print("%-28s %s\n", f.method, v.asBoolean() ? "yes" : "no");
    } else {
      out[f.method] = NumberOf(v.asDouble());
      if (!o.json)
        Print("%-28s %s  (%s)\n", f.method, GroupedBytes(v.asDouble()).c_str(),
              HumanBytes(v.asDouble()).c_str());
    }
    if (std::string(f.method) == "LogicalFileDataLengthQVK") dataLength = v.asDouble();
  }
  if (o.json) {
    PrintText(JsonText(out));
  } else {
    std::error_code error;
    const uintmax_t onDisk = fs::file_size(PathFromUtf8(full), error);
    if (!error && onDisk > 0 && dataLength == 0)
      Print(
          "note: the file holds %llu bytes; the plug-in examines files by their 8-bit path,\n"
          "      which cannot name this one\n",
          static_cast<unsigned long long>(onDisk));
  }
  FinishOutput();
  return 0;
}

// ---- copy -----------------------------------------------------------------------------------
namespace {

// The file the copy is written to, new beside the target; removed unless the copy completes
// and is put in place.
struct PartialFile {
  std::string path;
  ~PartialFile() {
    if (!path.empty()) RemoveFile(path);
  }
};

std::string FolderOf(const std::string& full) { return Utf8Of(PathFromUtf8(full).parent_path()); }

// Throws unless the copy may be put at `target`; answers whether it replaces a file there.
// Each check asks the same system calls that put the copy in place (the plug-in writes only
// the new file beside it), so that a check and the write can never disagree on a name.
bool CheckTarget(const std::string& source, const std::string& target, bool force) {
  const PathState there = StateOf(target);
  switch (there.kind) {
    case Kind::Folder:
      throw Failure{"cannot copy to", target, "is a folder"};
    case Kind::Other:
      throw Failure{"cannot copy to", target, "not a regular file"};
    case Kind::File:
      if (SameFile(source, target))
        throw Failure{"cannot copy to", target, "it is the source file itself"};
      if (!force) throw Failure{"cannot copy to", target, "it exists (use --force to replace it)"};
      return true;
    case Kind::Missing:
      break;
  }
  if (!there.absent) throw Failure{"cannot copy to", target, there.reason};
  const PathState folder = StateOf(FolderOf(target));
  if (folder.kind == Kind::Missing && folder.absent)
    throw Failure{"cannot copy to", target, "the folder it would be in does not exist"};
  if (folder.kind == Kind::Missing) throw Failure{"cannot copy to", target, folder.reason};
  if (folder.kind != Kind::Folder)
    throw Failure{"cannot copy to", target, "the folder it would be in is not a folder"};
  return false;
}

// A new empty file beside `target` that only its owner may read; throws with the system's
// reason when none can be made.
std::string NewPartialFile(const std::string& target) {
  const fs::path folder = PathFromUtf8(FolderOf(target));
  for (int n = 0;; ++n) {
    const std::string name =
        ".qvk-copy-" + std::to_string(ProcessId()) + "-" + std::to_string(n) + ".part";
    const std::string path = Utf8Of(folder / PathFromUtf8(name));
    std::string reason;
    const Created made = CreateNewFile(path, reason);
    if (made == Created::Yes) return path;
    if (made == Created::No || n == 1000) throw Failure{"cannot copy to", target, reason};
  }
}

}  // namespace

int RunCopy(Host& h, const CopyOptions& o) {
  const std::string source = FullPath(o.source), target = FullPath(o.destination);
  Require(source, "cannot copy", Want::File);
  const bool replacing = CheckTarget(source, target, o.force);

  ObjectRef sourceItem = FolderItemOf(h, source, "cannot copy");
  ObjectRef in = h.call(sourceItem, kOpenStream, {Value(false)}).object;
  if (!in)
    throw Failure{"cannot open", source,
                  WhyNotReadable(source).value_or("the plug-in could not open it for reading")};
  const double length = h.get(in, "Length").asDouble();

  // The copy is made beside the target and put in place only when complete: a replaced file
  // stays as it was until then.
  PartialFile partial;
  partial.path = NewPartialFile(target);
  ObjectRef outItem = FolderItemOf(h, partial.path, "cannot create");
  ObjectRef out =
      h.call(outItem, kCreateStream, {Value(h.newString("")), Value(h.newString(""))}).object;
  if (!out) {
    h.call(in, "Close");
    const std::string why =
        Utf16Units(partial.path) >= kWindowsPathLimit
            ? QuotedName(partial.path, true) + ": " + kTooLong
            : WhyNotWritable(partial.path, 0, nullptr, 0)
                  .value_or("the plug-in could not create " + QuotedName(partial.path, true));
    throw Failure{"cannot copy to", target, why};
  }

  Progress progress(StderrIsTerminal());
  CatchInterrupts();
  const uint64_t total = static_cast<uint64_t>(length);
  uint64_t done = 0;
  std::string problem;
  ObjectRef unwritten;  // the block the stream did not write
  int code = kExitFailure;
  while (done < total && problem.empty()) {
    if (Interrupted()) {
      problem = "interrupted";
      code = kExitInterrupted;
      break;
    }
    const int32_t want = static_cast<int32_t>(std::min<uint64_t>(uint64_t(o.block), total - done));
    const Value block = h.call(in, kReadBlock, {Value(want)});
    const int32_t got = block.object ? h.blockSize(block.object) : 0;
    if (got <= 0) {
      problem = "reading stopped at byte " + std::to_string(done);
      break;
    }
    h.call(out, kWriteBlock, {Value(block.object), Value(got)});
    // The stream reports no failed write: its position tells how far the writing came.
    if (h.get(out, "Position").asDouble() != double(done + uint64_t(got))) {
      problem = "writing stopped at byte " + std::to_string(done);
      unwritten = block.object;
      break;
    }
    done += uint64_t(got);
    progress.Draw("copying: " + HumanBytes(double(done)) + " of " + HumanBytes(length) + " (" +
                  std::to_string(total ? done * 100 / total : 100) + "%)");
  }
  // A file whose length is not its contents (it grew, or it is made up as it is read) would be
  // cut short without a word: one more byte must not come.
  if (problem.empty()) {
    const Value more = h.call(in, kReadBlock, {Value(1)});
    if (more.object && h.blockSize(more.object) > 0)
      problem = QuotedName(source, true) + " holds more bytes than its length of " +
                GroupedBytes(length) +
                " (it grew while it was copied, or it is not a regular file)";
  }
  if (problem.empty() && h.get(out, "Length").asDouble() != length)
    problem = "the copy is " + GroupedBytes(h.get(out, "Length").asDouble()) + " bytes long, not " +
              GroupedBytes(length);
  progress.Clear();
  h.call(out, "Close");
  h.call(in, "Close");
  out.reset();
  in.reset();
  if (unwritten) {  // the system's reason, when writing the block again fails as well
    if (auto why = WhyNotWritable(partial.path, done, h.blockBytes(unwritten),
                                  size_t(h.blockSize(unwritten))))
      problem += ": " + *why;
    unwritten.reset();
  }
  if (problem.empty())
    if (auto why = TakePermissions(partial.path, source, replacing ? target : std::string()))
      problem = "cannot give the copy its permissions: " + *why;
  if (problem.empty()) {
    bool exists = false;
    std::string reason;
    if (PutInPlace(partial.path, target, replacing, exists, reason))
      partial.path.clear();
    else
      problem = exists ? "it exists (use --force to replace it)"
                       : "cannot put the copy in place: " + reason;
  }
  if (!problem.empty()) {
    const std::string removed =
        RemoveFile(partial.path)
            ? "; the partial copy was removed"
            : "; the partial copy " + QuotedName(partial.path, true) + " could not be removed";
    partial.path.clear();
    const std::string kept = replacing ? "; the existing file is unchanged" : "";
    throw Failure{"cannot copy to", target, problem + removed + kept, code};
  }
  Print("copied %s bytes (%s): %s -> %s\n", GroupedBytes(length).c_str(),
        HumanBytes(length).c_str(), QuotedName(source, true).c_str(),
        QuotedName(target, true).c_str());
  FinishOutput();
  return 0;
}

// ---- dump -----------------------------------------------------------------------------------
int RunDump(Host& h, const DumpOptions& o) {
  const std::string full = FullPath(o.path);
  const std::optional<uint64_t> offset = ParseByteCount(o.offset);
  if (!offset) throw Failure{"bad --offset", o.offset, "not a byte count of 0 or more", kExitUsage};
  Require(full, "cannot dump", Want::File);
  ObjectRef item = FolderItemOf(h, full, "cannot dump");
  ObjectRef in = h.call(item, kOpenStream, {Value(false)}).object;
  if (!in)
    throw Failure{"cannot open", full,
                  WhyNotReadable(full).value_or("the plug-in could not open it for reading")};
  const double length = h.get(in, "Length").asDouble();
  if (double(*offset) > length) {
    h.call(in, "Close");
    throw Failure{"cannot dump", full,
                  "offset " + std::to_string(*offset) + " is past the end (" +
                      GroupedBytes(length) + " bytes)"};
  }
  h.set(in, "LittleEndian", Value(o.littleEndian));
  h.set(in, "Position", Value(double(*offset)));
  auto position = [&] { return static_cast<uint64_t>(h.get(in, "Position").asDouble()); };
  const int digits = length >= 4294967296.0 ? 10 : 8;
  const uint64_t end = static_cast<uint64_t>(length);
  bool shown = false;  // a value was printed
  // Where the file ends before a whole value: what was left, instead of silence.
  auto left = [&](uint64_t at, const std::string& need) {
    const uint64_t n = end - at;
    Print("%0*" PRIx64 "  %" PRIu64 " byte%s left%s\n", digits, at, n, n == 1 ? "" : "s",
          n == 0 ? ": the end of the file" : (": too few for " + need).c_str());
  };

  if (o.as == "bytes") {
    uint64_t wanted = std::min<uint64_t>(uint64_t(o.count.value_or(256)), end - *offset);
    uint64_t at = *offset;
    while (wanted > 0) {
      const int32_t want = static_cast<int32_t>(std::min<uint64_t>(wanted, 65536));
      const Value block = h.call(in, kReadBlock, {Value(want)});
      const int32_t got = block.object ? h.blockSize(block.object) : 0;
      if (got <= 0) break;
      const uint8_t* bytes = h.blockBytes(block.object);
      for (int32_t i = 0; i < got; i += 16)
        Print("%s\n",
              HexLine(at + uint64_t(i), bytes + i, size_t(std::min(16, got - i)), digits).c_str());
      at += uint64_t(got);
      wanted -= uint64_t(got);
      shown = true;
    }
    if (!shown) left(at, "a byte");
  } else if (o.as == "short" || o.as == "long") {
    const bool isLong = o.as == "long";
    const uint64_t width = isLong ? 4 : 2;
    const char* reader = isLong ? "ReadLong as Integer" : "ReadShort as Integer";
    for (int32_t i = 0; i < o.count.value_or(32); ++i) {
      const uint64_t before = position();
      if (end - before < width) {  // the file ends inside the value, or before it
        if (end > before || !shown) left(before, isLong ? "a long" : "a short");
        break;
      }
      const int32_t v = h.call(in, reader).asInteger();
      if (position() - before < width) break;  // the read stopped short
      Print("%0*" PRIx64 "  %11" PRId32 "  0x%0*" PRIx32 "\n", digits, before, v, int(width * 2),
            isLong ? uint32_t(v) : uint32_t(v) & 0xFFFF);
      shown = true;
    }
  } else {
    for (int32_t i = 0; i < o.count.value_or(8); ++i) {
      const uint64_t before = position();
      // The length byte first, read on its own: a text the file cuts short is said so.
      const uint64_t declared =
          before < end ? uint64_t(h.call(in, "ReadByte as Integer").asInteger()) : 0;
      if (before >= end || end - before - 1 < declared) {
        if (before < end || !shown)
          left(before, "a pstring of " + std::to_string(declared) + " bytes");
        break;
      }
      h.set(in, "Position", Value(double(before)));
      const Value text = h.call(in, "ReadPString as string");
      const uint64_t after = position();
      if (after == before) break;  // the read stopped short
      Print("%0*" PRIx64 "  %3" PRIu64 "  %s\n", digits, before, after - before - 1,
            Quoted(text.string ? text.string.bytes() : std::string()).c_str());
      shown = true;
    }
  }
  FinishOutput();
  h.call(in, "Close");
  return 0;
}

// ---- classes --------------------------------------------------------------------------------
int RunClasses(Host& h, const ClassesOptions& o) {
  auto form = [](host::AccessorForm f) {
    return f == host::AccessorForm::Own      ? "own"
           : f == host::AccessorForm::Shared ? "shared"
                                             : "direct";
  };
  Json out = Json::array();
  for (const host::ClassInfo& c : h.classes()) {
    if (o.json) {
      Json entry = Json::object();
      entry["name"] = c.name;
      entry["super"] = c.superName.empty() ? Json(nullptr) : Json(c.superName);
      entry["extension"] = c.extension;
      entry["properties"] = Json::array();
      for (const host::PropertyInfo& p : c.properties)
        entry["properties"].push_back({{"name", p.name},
                                       {"type", p.type},
                                       {"accessor", form(p.form)},
                                       {"readOnly", p.readOnly}});
      entry["methods"] = Json::array();
      for (const host::MethodInfo& m : c.methods) entry["methods"].push_back(m.declaration);
      out.push_back(entry);
      continue;
    }
    Print("%s %s", c.extension ? "extension of" : "class", c.name.c_str());
    if (!c.superName.empty()) Print(" inherits %s", c.superName.c_str());
    Print("\n");
    for (const host::PropertyInfo& p : c.properties)
      Print("  property %s as %s  (%s accessor%s)\n", p.name.c_str(), p.type.c_str(), form(p.form),
            p.readOnly ? ", read only" : "");
    for (const host::MethodInfo& m : c.methods) Print("  method   %s\n", m.declaration.c_str());
  }
  if (o.json) PrintText(JsonText(out));
  FinishOutput();
  return 0;
}

}  // namespace qvk_tool
