// qvk copy: a file copied through two MegafileQVK streams, into a new file beside the target that
// is put in place only when complete.
#include <algorithm>
#include <cstring>

#include "tools/qvk/command.h"
#include "tools/qvk/progress.h"

namespace qvk_tool {

namespace {

// The file the copy is written to, new beside the target; removed unless the copy completes
// and is put in place.
// A signal that ends qvk at once removes it as well.
struct PartialFile {
  std::string path;
  void Made(std::string full) {  // nothing allocated once the file is made
    path = std::move(full);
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

// A new empty file beside `target` that only its owner may read, made `partial`'s; throws with
// the system's reason when none can be made (for a replace, saying why a new file is needed).
void NewPartialFile(const std::string& target, PartialFile& partial, bool replacing) {
  const fs::path folder = PathFromUtf8(FolderOf(target));
  for (int n = 0;; ++n) {
    const std::string name =
        ".qvk-copy-" + std::to_string(ProcessId()) + "-" + std::to_string(n) + ".part";
    std::string path = Utf8Of(folder / PathFromUtf8(name));
    std::string reason;
    const Created made = CreateNewFile(path, reason);
    if (made == Created::Yes) return partial.Made(std::move(path));
    if (made == Created::No && replacing)
      throw Failure{"cannot copy to", target,
                    "its folder refuses a new file (" + reason +
                        "), and a replace writes the copy to a new file beside it first (cp "
                        "would write into the file itself, in place); nothing was replaced"};
    if (made == Created::No || n == 1000) throw Failure{"cannot copy to", target, reason};
  }
}

}  // namespace

namespace {

// The partial file open for writing through its own folder item; throws, with the reason the
// system gives, when the plug-in opens nothing (the source is closed first).
ObjectRef OpenToWrite(Host& h, const ObjectRef& in, const std::string& partial,
                      const std::string& target) {
  ObjectRef outItem = FolderItemOf(h, partial, "cannot copy to");
  ObjectRef out = h.call(outItem, kOpenStream, {Value(true)}).object;
  if (out) return out;
  h.call(in, "Close");
  const std::string why = Utf16Units(HostPath(partial)) >= kWindowsPathLimit
                              ? QuotedName(partial, true) + ": " + kTooLong
                              : WhyNotWritable(partial, 0, nullptr, 0)
                                    .value_or("the plug-in could not open " +
                                              QuotedName(partial, true) + " for writing");
  throw Failure{"cannot copy to", target, why};
}

// A copy under way, from the stream `in` to the stream `out`: how far it came and, once it
// stopped, why (`problem` empty while all is well).
struct Copying {
  Host& h;
  ObjectRef& in;
  ObjectRef& out;
  double length;
  uint64_t done = 0;
  std::string problem{};
  ObjectRef unwritten{};  // the block the stream did not write
  int code = kExitFailure;
  bool complete = false;  // every byte is in the copy and both streams are closed
  Placing placing{};      // what putting it in place did
};

// Why the source gave no more bytes before its length: it shrank, as the system says, or else
// where reading stopped.
std::string WhyReadingStopped(const Copying& c, const std::string& source) {
  std::error_code error;
  const uintmax_t now = fs::file_size(PathFromUtf8(source), error);
  if (!error && double(now) < c.length)
    return QuotedName(source, true) + " shrank to " + GroupedBytes(double(now)) +
           " bytes while it was copied (it was " + GroupedBytes(c.length) + " when the copy began)";
  return "reading stopped at byte " + std::to_string(c.done);
}

// The blocks one after the other, an all-zero block left as a hole.
void CopyBlocks(Copying& c, int32_t blockBytes, const std::string& source) {
  Host& h = c.h;
  Progress progress(StderrIsTerminal());
  const uint64_t total = static_cast<uint64_t>(c.length);
  for (int blocks = 1; c.done < total && c.problem.empty(); ++blocks) {
    AtBlockForTests(blocks);
    if (Interrupted()) {
      c.problem = "interrupted";
      c.code = kExitInterrupted;
      break;
    }
    const int32_t want =
        static_cast<int32_t>(std::min<uint64_t>(uint64_t(blockBytes), total - c.done));
    const Value block = h.call(c.in, kReadBlock, {Value(want)});
    const int32_t got = block.object ? h.blockSize(block.object) : 0;
    if (got <= 0) {
      c.problem = WhyReadingStopped(c, source);
      break;
    }
    const bool hole = AllZero(h.blockBytes(block.object), got);
    if (hole)
      h.set(c.out, "Position", Value(double(c.done + uint64_t(got))));  // the length is set below
    else
      h.call(c.out, kWriteBlock, {Value(block.object), Value(got)});
    // The stream reports no failed write: its position tells how far the writing came.
    if (h.get(c.out, "Position").asDouble() != double(c.done + uint64_t(got))) {
      c.problem = "writing stopped at byte " + std::to_string(c.done);
      if (!hole) c.unwritten = block.object;
      break;
    }
    c.done += uint64_t(got);
    if (progress.Due())
      progress.Draw("copying: " + HumanBytes(double(c.done)) + " of " + HumanBytes(c.length) +
                    " (" + std::to_string(total ? c.done * 100 / total : 100) + "%)");
  }
  progress.Clear();
}

// After the blocks: nothing more in the source, the copy's length set, both streams closed.
void FinishStreams(Copying& c, const std::string& source, const std::string& partial) {
  Host& h = c.h;
  // A file whose length is not its contents (it grew, or it is made up as it is read) would be
  // cut short without a word: one more byte must not come.
  if (c.problem.empty()) {
    const Value more = h.call(c.in, kReadBlock, {Value(1)});
    if (more.object && h.blockSize(more.object) > 0)
      c.problem = QuotedName(source, true) + " holds more bytes than its length of " +
                  GroupedBytes(c.length) +
                  " (it grew while it was copied, or it is not a regular file)";
  }
  if (c.problem.empty()) h.set(c.out, "Length", Value(c.length));  // also past a hole at the end
  if (c.problem.empty() && h.get(c.out, "Length").asDouble() != c.length)
    c.problem = "the copy is " + GroupedBytes(h.get(c.out, "Length").asDouble()) +
                " bytes long, not " + GroupedBytes(c.length);
  h.call(c.out, "Close");
  h.call(c.in, "Close");
  c.out.reset();
  c.in.reset();
  if (c.unwritten) {  // the system's reason, when writing the block again fails as well
    if (auto why = WhyNotWritable(partial, c.done, h.blockBytes(c.unwritten),
                                  size_t(h.blockSize(c.unwritten))))
      c.problem += ": " + *why;
    c.unwritten.reset();
  }
}

// The finished copy given its permissions and put in place of the target; `problem` says why
// not, and `placing` what the system's calls left where they failed.
void PutCopyInPlace(Copying& c, PartialFile& partial, const std::string& source,
                    const std::string& target, bool replacing) {
  if (!c.problem.empty()) return;
  c.complete = true;
  if (auto why = TakePermissions(partial.path, source, replacing ? target : std::string())) {
    c.problem = "cannot give the copy its permissions: " + *why;
    return;
  }
  c.placing = PutInPlace(partial.path, target, replacing);
  if (c.placing.placed)
    partial.Gone();
  else
    c.problem = c.placing.exists ? "it exists (use --force to replace it)"
                                 : "cannot put the copy in place: " + c.placing.reason;
}

// What a failed copy leaves, for the end of its error line: the copy removed, unless the
// replaced file is no longer under its name (then nothing is removed, and the line says where
// each file is).
std::string Aftermath(const Copying& c, PartialFile& partial, bool replacing) {
  const Placing& p = c.placing;
  if (!p.asItWas) {
    const std::string copy = QuotedName(partial.path, true);
    partial.Gone();
    if (p.oldAt.empty())
      return "; the existing file is no longer under its name, so the complete copy was kept as " +
             copy;
    return "; nothing was removed: the existing file is now " + QuotedName(p.oldAt, true) +
           " (it could not be given its name back: " + p.whyNotBack +
           ") and the complete copy is " + copy;
  }
  const char* which = c.complete ? "complete" : "partial";
  std::string out = RemoveFile(partial.path)
                        ? std::string("; the ") + which + " copy was removed"
                        : std::string("; the ") + which + " copy " +
                              QuotedName(partial.path, true) + " could not be removed";
  partial.Gone();
  if (replacing) out += "; the existing file is unchanged";
  if (p.movedBack) out += " (the system had moved it to the backup name; it has its own name back)";
  return out;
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
  NewPartialFile(target, partial, replacing);
  if (replacing)
    if (auto why = WhyNotCarried(partial.path, target))
      throw Failure{"cannot copy to", target, *why + "; nothing was replaced"};
  MarkSparse(PathFromUtf8(partial.path));
  ObjectRef out = OpenToWrite(h, in, partial.path, target);

  Copying c{h, in, out, length};
  CopyBlocks(c, o.block, source);
  FinishStreams(c, source, partial.path);
  PutCopyInPlace(c, partial, source, target, replacing);
  if (!c.problem.empty())
    throw Failure{"cannot copy to", target, c.problem + Aftermath(c, partial, replacing), c.code};
  if (!c.placing.leftover.empty())
    throw Failure{"copied, but cannot remove", c.placing.leftover,
                  c.placing.whyLeft + "; it is the file that the copy replaced at " +
                      QuotedName(target, true)};
  Print("copied %s bytes (%s): %s -> %s\n", GroupedBytes(length).c_str(),
        HumanBytes(length).c_str(), QuotedName(source, true).c_str(),
        QuotedName(target, true).c_str());
  FinishOutput();
  return 0;
}

Command AddCopyCommand(CLI::App& app) {
  auto copy = std::make_shared<CopyOptions>();
  auto* copyCmd = app.add_subcommand("copy", "Copy a file through two MegafileQVK streams.");
  copyCmd->add_option("SRC", copy->source, "File to copy")->required();
  copyCmd->add_option("DST", copy->destination, "Where the copy goes")->required();
  copyCmd->add_option("--block", copy->block, "Bytes per ReadBlock / WriteBlock (default 1 MiB)")
      ->check(BlockBytes());
  copyCmd->add_flag("--force", copy->force,
                    "Replace DST when it exists: all or nothing. The copy keeps what DST was "
                    "(natively mode, owner, group, ACL and extended attributes; on Windows its "
                    "security and attributes, not under Wine) or, where you cannot give it one "
                    "of them, nothing is replaced; a link is written through, a file with "
                    "several hard links refused");
  return {copyCmd, [copy](Host& h) { return RunCopy(h, *copy); }};
}

}  // namespace qvk_tool
