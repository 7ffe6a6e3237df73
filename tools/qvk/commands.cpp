// qvk: the commands size, info, copy, dump and classes, each as host code on the plug-in's
// registered members.
//
// Sections: shared helpers (checks of the paths given); size; info; copy; dump; classes. The
// list command is in list.cpp, size --each in size_each.cpp.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "tools/qvk/progress.h"
#include "tools/qvk/qvk.h"

namespace qvk_tool {
namespace {

// The members qvk calls, by their registered declarations (more in qvk.h).
constexpr const char* kOpenStream = "OpenAsMegafileQVK(write as Boolean) as MegafileQVK";
constexpr const char* kReadBlock = "ReadBlock(count as integer) as memoryblock";
constexpr const char* kWriteBlock = "WriteBlock(data as memoryblock,count as integer)";

}  // namespace

// ---- Shared helpers -------------------------------------------------------------------------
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

ObjectRef FolderItemOf(Host& h, const std::string& full, const char* what) {
  ObjectRef item = h.folderItem(HostPath(full));
  if (!item) throw Failure{what, full, "the host gave no folder item for it"};
  return item;
}

Json NumberOf(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.2e18) return Json(int64_t(v));
  return Json(v);
}

namespace {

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
    if (auto why = WhyNotInCodePage(sub)) return QuotedName(sub, true) + ": " + *why;
    if (auto why = WhyNotListable(sub)) return QuotedName(sub, true) + ": " + *why;
    if (auto below = FirstUnwalkable(sub, skipHidden)) return below;
  }
  return std::nullopt;
}

}  // namespace

std::string WhyWalkFailed(const std::string& full, const SizeOptions& o) {
  if (TooLongToWalk(full)) return kTooLong;
  if (auto why = WhyNotInCodePage(full)) return *why;
  if (auto why = WhyNotListable(full)) return *why;
  if (o.flat) return "the walk could not read it";
  if (auto found = FirstUnwalkable(full, o.skipHiddenFolders))
    return "a folder in it could not be read: " + *found;
  return "the walk stopped at a folder it could not read";
}

ObjectRef NewDirectorySize(Host& h, const std::string& full, const SizeOptions& o) {
  ObjectRef size = h.newInstance("DirectorySizeQVK");
  if (!size) throw Failure{"cannot measure", full, "the plug-in gave no DirectorySizeQVK"};
  h.set(size, "IgnoreHiddenFolderContent", Value(o.skipHiddenFolders));
  return size;
}

double DataBytesSoFar(Host& h, const ObjectRef& size) {
  return h.get(size, "VisibleLogicalDataForkSize").asDouble() +
         h.get(size, "HiddenLogicalDataForkSize").asDouble();
}

int RunSize(Host& h, const SizeOptions& o) {
  if (o.each) return RunSizeEach(h, o);
  const std::string full = FullPath(o.path);
  Require(full, "cannot measure", Want::Folder);
  ObjectRef folder = FolderItemOf(h, full, "cannot measure");
  ObjectRef size = NewDirectorySize(h, full, o);

  Progress progress(StderrIsTerminal());
  int yields = 0;
  CatchInterrupts();
  h.onYield([&] {
    AtYieldForTests(++yields);
    if (Interrupted()) h.set(size, "Cancel", Value(true));
    if (!progress.Due()) return;
    const int files =
        h.get(size, "VisibleFilesCount").asInteger() + h.get(size, "HiddenFilesCount").asInteger();
    const int folders = h.get(size, "VisibleFolderCount").asInteger() +
                        h.get(size, "HiddenFolderCount").asInteger();
    progress.Draw("measuring: " + std::to_string(files) + " files, " + std::to_string(folders) +
                  " folders, " + HumanBytes(DataBytesSoFar(h, size)));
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
    if (o.jsonInto)
      o.jsonInto->push_back(out);
    else
      PrintText(JsonText(out));
  } else {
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
  FinishOutput();
  h.call(size, "Close");
  if (cancelled)
    std::fprintf(stderr, "qvk: measuring %s was cancelled\n", QuotedName(full, true).c_str());
  return cancelled || Interrupted() ? kExitInterrupted : 0;
}

// ---- info -----------------------------------------------------------------------------------
namespace {
// What a link to a file shows, as Windows gives it: the entry of the link itself, of no length,
// while the compressed length is asked of the file it points to.
constexpr const char* kLinkFigures =
    "to a file: the lengths are the link's own entry (0), as Windows gives them; "
    "CompressedFileLengthQVK is the file's";
}  // namespace

int RunInfo(Host& h, const InfoOptions& o) {
  const std::string full = FullPath(o.path);
  Require(full, "cannot examine", Want::File);
  // The plug-in answers 0 for every length of a path it cannot name (past 260 characters):
  // that is no answer.
  if (Utf16Units(HostPath(full)) > kWindowsPathLimit)
    throw Failure{"cannot examine", full, kTooLong};
  const bool link = ShownAsLink(full);
  ObjectRef item = FolderItemOf(h, full, "cannot examine");
  Json out = Json::object();
  PutName(out, "path", full);
  if (link) out["link"] = "file";
  if (!o.json) Print("%-28s %s\n", "file", QuotedName(full).c_str());
  if (!o.json && link) Print("%-28s %s\n", "link", kLinkFigures);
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
  } else if (!link) {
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
// A signal that ends qvk at once removes it as well.
struct PartialFile {
  std::string path;
  void Made(const std::string& full) {
    path = full;
    RemoveOnSignal(LeftoverKind::File, path);
  }
  void Gone() {  // put in place, or removed
    RemoveOnSignal(LeftoverKind::File, "");
    path.clear();
  }
  ~PartialFile() {
    if (!path.empty()) RemoveFile(path);
    RemoveOnSignal(LeftoverKind::File, "");
  }
};

std::string FolderOf(const std::string& full) { return Utf8Of(PathFromUtf8(full).parent_path()); }

// Where the copy goes, as cp decides it: into DST under the source's name when DST is a folder
// (as the system says) or ends with a separator, else DST itself. A link there is written
// through: the copy goes in place of the file it points to (and is made beside that file); a
// link that points to nothing is refused.
std::string CopyTarget(const std::string& destination, const std::string& source) {
  const std::string full = FullPath(destination);
  const std::string target =
      PathFromUtf8(destination).has_filename() && StateOf(full).kind != Kind::Folder
          ? full
          : Utf8Of(PathFromUtf8(full) / PathFromUtf8(source).filename());
  const std::optional<std::string> linked = LinkTarget(target);
  if (!linked) return target;
  if (linked->empty())
    throw Failure{"cannot copy to", target, "not writing through dangling symlink"};
  return *linked;
}

// Throws unless the copy may be put at `target`; answers whether it replaces a file there. A
// folder or anything but a regular file is never replaced. Each check asks the same system
// calls that put the copy in place (the plug-in writes only the new file beside it), so that a
// check and the write can never disagree on a name.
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
      // The copy is put in place of this name: the others would keep the old contents.
      if (const unsigned names = LinkCount(target); names > 1)
        throw Failure{"cannot copy to", target,
                      "it has " + std::to_string(names) +
                          " hard links (names of one file); the copy would replace it under "
                          "this name only and part it from the others, so nothing was replaced"};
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

// A block that reads back all zero: the copy leaves a hole there instead of writing it.
bool AllZero(const uint8_t* bytes, int32_t n) {
  return n > 0 && bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size_t(n - 1)) == 0;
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

// The file `full` open for reading through its folder item (`what` names the failure when the
// host gives none), or "cannot open" with the system's reason when the plug-in opens nothing.
ObjectRef OpenToRead(Host& h, const std::string& full, const char* what) {
  ObjectRef in = h.call(FolderItemOf(h, full, what), kOpenStream, {Value(false)}).object;
  if (!in)
    throw Failure{"cannot open", full,
                  WhyNotReadable(full).value_or("the plug-in could not open it for reading")};
  return in;
}

}  // namespace

int RunCopy(Host& h, const CopyOptions& o) {
  const std::string source = FullPath(o.source);
  Require(source, "cannot copy", Want::File);
  const std::string target = CopyTarget(o.destination, source);
  const bool replacing = CheckTarget(source, target, o.force);

  ObjectRef in = OpenToRead(h, source, "cannot copy");
  const double length = h.get(in, "Length").asDouble();

  // The copy is made in a new file beside the target and put in place only when complete: a
  // replaced file stays as it was until then. Holes are kept: where the system has to be asked
  // for them (NTFS), the new file is marked sparse before the stream opens it.
  CatchInterrupts();
  PartialFile partial;
  partial.Made(NewPartialFile(target));
  MarkSparse(PathFromUtf8(partial.path));
  ObjectRef outItem = FolderItemOf(h, partial.path, "cannot copy to");
  ObjectRef out = h.call(outItem, kOpenStream, {Value(true)}).object;
  if (!out) {
    h.call(in, "Close");
    const std::string why = Utf16Units(HostPath(partial.path)) >= kWindowsPathLimit
                                ? QuotedName(partial.path, true) + ": " + kTooLong
                                : WhyNotWritable(partial.path, 0, nullptr, 0)
                                      .value_or("the plug-in could not open " +
                                                QuotedName(partial.path, true) + " for writing");
    throw Failure{"cannot copy to", target, why};
  }

  Progress progress(StderrIsTerminal());
  const uint64_t total = static_cast<uint64_t>(length);
  uint64_t done = 0;
  std::string problem;
  ObjectRef unwritten;  // the block the stream did not write
  int code = kExitFailure;
  for (int blocks = 1; done < total && problem.empty(); ++blocks) {
    AtBlockForTests(blocks);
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
    const bool hole = AllZero(h.blockBytes(block.object), got);
    if (hole)
      h.set(out, "Position", Value(double(done + uint64_t(got))));  // the length is set below
    else
      h.call(out, kWriteBlock, {Value(block.object), Value(got)});
    // The stream reports no failed write: its position tells how far the writing came.
    if (h.get(out, "Position").asDouble() != double(done + uint64_t(got))) {
      problem = "writing stopped at byte " + std::to_string(done);
      if (!hole) unwritten = block.object;
      break;
    }
    done += uint64_t(got);
    if (progress.Due())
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
  if (problem.empty()) h.set(out, "Length", Value(length));  // also past a hole at the end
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
      partial.Gone();
    else
      problem = exists ? "it exists (use --force to replace it)"
                       : "cannot put the copy in place: " + reason;
  }
  if (!problem.empty()) {
    const std::string removed =
        RemoveFile(partial.path)
            ? "; the partial copy was removed"
            : "; the partial copy " + QuotedName(partial.path, true) + " could not be removed";
    partial.Gone();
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
  if (!offset) {
    const bool hex = o.offset.size() > 2 && o.offset[0] == '0' && (o.offset[1] | 0x20) == 'x';
    const bool digits = !o.offset.empty() &&
                        o.offset.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789",
                                                   hex ? 2 : 0) == std::string::npos;
    throw Failure{"bad --offset", o.offset,
                  digits ? "past 9007199254740992 (2^53), the last position a stream can hold"
                         : "not a byte count of 0 or more",
                  kExitUsage};
  }
  Require(full, "cannot dump", Want::File);
  ObjectRef in = OpenToRead(h, full, "cannot dump");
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
      if (before >= end) {
        if (!shown) left(before, "a pstring");
        break;
      }
      if (end - before - 1 < declared) {  // the text is cut short: how much of it is there
        const uint64_t n = end - before, follow = n - 1;
        Print("%0*" PRIx64 "  %" PRIu64 " byte%s left: the length byte says %" PRIu64
              " byte%s follow, but %" PRIu64 " %s\n",
              digits, before, n, n == 1 ? "" : "s", declared, declared == 1 ? "" : "s", follow,
              follow == 1 ? "does" : "do");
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
