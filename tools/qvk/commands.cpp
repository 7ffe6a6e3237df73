// qvk: the commands size, info, copy, dump and classes, each as host code on the
// plug-in's registered members.
//
// Sections: shared helpers (checks of the paths given); size; info; copy; dump; classes. The
// list command is in list.cpp, size --each in size_each.cpp.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "tools/qvk/progress.h"
#include "tools/qvk/qvk.h"

namespace qvk_tool {
namespace {

using host::Host;
using host::ObjectRef;
using host::Value;
using Json = nlohmann::ordered_json;

// The members qvk calls, by their registered declarations (more in qvk.h).
constexpr const char* kOpenStream = "OpenAsMegafileQVK(write as Boolean) as MegafileQVK";
constexpr const char* kCreateStream =
    "CreateMegafileQVK(MacType as string, MacCreator as string) as MegafileQVK";
constexpr const char* kReadBlock = "ReadBlock(count as integer) as memoryblock";
constexpr const char* kWriteBlock = "WriteBlock(data as memoryblock,count as integer)";

}  // namespace

// ---- Shared helpers -------------------------------------------------------------------------
void Require(const std::string& full, const char* what, Want want) {
  std::error_code error;
  const fs::file_status status = fs::status(PathFromUtf8(full), error);
  if (!fs::exists(status)) throw Failure{what, full, "no such file or folder"};
  if (want == Want::Folder && !fs::is_directory(status)) throw Failure{what, full, "not a folder"};
  if (want == Want::File && fs::is_directory(status))
    throw Failure{what, full, "is a folder, not a file"};
}

ObjectRef FolderItemOf(Host& h, const std::string& full, const char* what) {
  ObjectRef item = h.folderItem(full);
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
int RunSize(Host& h, const SizeOptions& o) {
  if (o.each) return RunSizeEach(h, o);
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
    throw Failure{"cannot measure", full, "a folder in it could not be read"};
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
        out[p.name] = h.pathOf(v.object);
      else
        out[p.name] = nullptr;
    }
    if (o.jsonInto)
      o.jsonInto->push_back(out);
    else
      std::cout << out.dump(2) << "\n";
  } else {
    auto row = [&](const char* label, const char* prefix) {
      const std::string p = prefix;
      const double bytes = h.get(size, p + "LogicalTotalSize").asDouble();
      std::printf("%-9s %10d %10d %16s  %s\n", label, h.get(size, p + "FilesCount").asInteger(),
                  h.get(size, p + "FolderCount").asInteger(), GroupedBytes(bytes).c_str(),
                  HumanBytes(bytes).c_str());
    };
    std::printf("%sfolder    %s\n", o.heading.c_str(), full.c_str());
    std::printf("walk      %s%s\n", o.flat ? "this folder only" : "every folder below",
                o.skipHiddenFolders ? ", not into hidden folders" : "");
    if (cancelled) std::printf("status    cancelled: the figures are partial\n");
    std::printf("%-9s %10s %10s %16s\n", "", "files", "folders", "bytes");
    row("visible", "Visible");
    row("hidden", "Hidden");
    row("total", "");
  }
  std::fflush(stdout);
  h.call(size, "Close");
  if (cancelled) std::fprintf(stderr, "qvk: measuring '%s' was cancelled\n", full.c_str());
  return cancelled || Interrupted() ? kExitInterrupted : 0;
}

// ---- info -----------------------------------------------------------------------------------
int RunInfo(Host& h, const InfoOptions& o) {
  const std::string full = FullPath(o.path);
  Require(full, "cannot examine", Want::File);
  ObjectRef item = FolderItemOf(h, full, "cannot examine");
  Json out = Json::object();
  out["path"] = full;
  if (!o.json) std::printf("%-28s %s\n", "file", full.c_str());
  double dataLength = 0;
  for (const Fact& f : kFacts) {
    const Value v = h.call(item, f.method);
    if (f.boolean) {
      out[f.method] = v.asBoolean();
      if (!o.json) std::printf("%-28s %s\n", f.method, v.asBoolean() ? "yes" : "no");
    } else {
      out[f.method] = NumberOf(v.asDouble());
      if (!o.json)
        std::printf("%-28s %s  (%s)\n", f.method, GroupedBytes(v.asDouble()).c_str(),
                    HumanBytes(v.asDouble()).c_str());
    }
    if (std::string(f.method) == "LogicalFileDataLengthQVK") dataLength = v.asDouble();
  }
  if (o.json) {
    std::cout << out.dump(2) << "\n";
  } else {
    std::error_code error;
    const uintmax_t onDisk = fs::file_size(PathFromUtf8(full), error);
    if (!error && onDisk > 0 && dataLength == 0)
      std::printf(
          "note: the file holds %llu bytes; the plug-in examines files by their 8-bit path,\n"
          "      which cannot name this one\n",
          static_cast<unsigned long long>(onDisk));
  }
  std::fflush(stdout);
  return 0;
}

// ---- copy -----------------------------------------------------------------------------------
namespace {

// The file being written: removed when the copy does not complete.
struct PartialFile {
  fs::path path;
  bool keep = false;
  ~PartialFile() {
    std::error_code error;
    if (!keep && !path.empty()) fs::remove(path, error);
  }
};

// Where the copy goes, as cp decides it: into DST under the source's name when DST is a folder
// or ends with a separator, else DST itself.
std::string CopyTarget(const std::string& destination, const std::string& source) {
  const std::string full = FullPath(destination);
  std::error_code error;
  if (PathFromUtf8(destination).has_filename() && !fs::is_directory(PathFromUtf8(full), error))
    return full;
  return Utf8Of(PathFromUtf8(full) / PathFromUtf8(source).filename());
}

// A block that reads back all zero: the copy leaves a hole there instead of writing it.
bool AllZero(const uint8_t* bytes, int32_t n) {
  return n > 0 && bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size_t(n - 1)) == 0;
}

}  // namespace

int RunCopy(Host& h, const CopyOptions& o) {
  const std::string source = FullPath(o.source), target = CopyTarget(o.destination, source);
  Require(source, "cannot copy", Want::File);
  const fs::path targetPath = PathFromUtf8(target);
  std::error_code error;
  const fs::file_status status = fs::status(targetPath, error);
  const bool replacing = fs::exists(status);
  if (replacing) {
    if (fs::is_directory(status)) throw Failure{"cannot copy to", target, "is a folder"};
    if (fs::equivalent(PathFromUtf8(source), targetPath, error))
      throw Failure{"cannot copy to", target, "it is the source file itself"};
    if (!o.force) throw Failure{"cannot copy to", target, "it exists (use --force to replace it)"};
  }
  if (!fs::is_directory(targetPath.parent_path(), error))
    throw Failure{"cannot copy to", target, "the folder it would be in does not exist"};

  ObjectRef sourceItem = FolderItemOf(h, source, "cannot copy");
  ObjectRef in = h.call(sourceItem, kOpenStream, {Value(false)}).object;
  if (!in) throw Failure{"cannot open", source, "the plug-in could not open it for reading"};
  const double length = h.get(in, "Length").asDouble();

  // A replaced file stays as it was until the new copy is complete beside it.
  PartialFile partial;
  partial.path = targetPath;
  if (replacing) {
    const std::string stem =
        "." + Utf8Of(targetPath.filename()) + ".qvk-" + std::to_string(ProcessId());
    for (int n = 0;; ++n) {
      partial.path =
          targetPath.parent_path() / PathFromUtf8(stem + "-" + std::to_string(n) + ".part");
      if (!fs::exists(partial.path, error)) break;
    }
  }
  const std::string written = Utf8Of(partial.path);
  ObjectRef outItem = FolderItemOf(h, written, "cannot create");
  ObjectRef out =
      h.call(outItem, kCreateStream, {Value(h.newString("")), Value(h.newString(""))}).object;
  if (!out) {
    partial.path.clear();  // nothing was made
    h.call(in, "Close");
    throw Failure{"cannot create", written, "the plug-in could not create it"};
  }
  // Holes are kept: where the system has to be asked for them (NTFS), the new file is marked
  // sparse while it is closed, and opened again.
  h.call(out, "Close");
  MarkSparse(partial.path);
  out = h.call(outItem, kOpenStream, {Value(true)}).object;
  if (!out) {
    h.call(in, "Close");
    throw Failure{"cannot open", written, "the plug-in could not open it for writing"};
  }

  Progress progress(StderrIsTerminal());
  CatchInterrupts();
  const uint64_t total = static_cast<uint64_t>(length);
  uint64_t done = 0;
  std::string problem;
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
    if (AllZero(h.blockBytes(block.object), got))
      h.set(out, "Position", Value(double(done + uint64_t(got))));  // the length is set below
    else
      h.call(out, kWriteBlock, {Value(block.object), Value(got)});
    // The stream reports no failed write: its position tells how far the writing came.
    if (h.get(out, "Position").asDouble() != double(done + uint64_t(got))) {
      problem = "writing stopped at byte " + std::to_string(done);
      break;
    }
    done += uint64_t(got);
    progress.Draw("copying: " + HumanBytes(double(done)) + " of " + HumanBytes(length) + " (" +
                  std::to_string(total ? done * 100 / total : 100) + "%)");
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
  if (problem.empty() && replacing) {
    fs::rename(partial.path, targetPath, error);
    if (error) problem = "cannot put the copy in place: " + error.message();
  }
  if (!problem.empty()) {
    const std::string kept = replacing ? "; the existing file is unchanged" : "";
    throw Failure{"cannot copy to", target, problem + "; the partial copy was removed" + kept,
                  code};
  }
  partial.keep = true;
  std::printf("copied %s bytes (%s): '%s' -> '%s'\n", GroupedBytes(length).c_str(),
              HumanBytes(length).c_str(), source.c_str(), target.c_str());
  std::fflush(stdout);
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
  if (!in) throw Failure{"cannot open", full, "the plug-in could not open it for reading"};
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

  if (o.as == "bytes") {
    uint64_t left = std::min<uint64_t>(uint64_t(o.count.value_or(256)), uint64_t(length) - *offset);
    uint64_t at = *offset;
    while (left > 0) {
      const int32_t want = static_cast<int32_t>(std::min<uint64_t>(left, 65536));
      const Value block = h.call(in, kReadBlock, {Value(want)});
      const int32_t got = block.object ? h.blockSize(block.object) : 0;
      if (got <= 0) break;
      const uint8_t* bytes = h.blockBytes(block.object);
      for (int32_t i = 0; i < got; i += 16)
        std::printf(
            "%s\n",
            HexLine(at + uint64_t(i), bytes + i, size_t(std::min(16, got - i)), digits).c_str());
      at += uint64_t(got);
      left -= uint64_t(got);
    }
  } else if (o.as == "short" || o.as == "long") {
    const bool isLong = o.as == "long";
    const uint64_t width = isLong ? 4 : 2;
    const char* reader = isLong ? "ReadLong as Integer" : "ReadShort as Integer";
    for (int32_t i = 0; i < o.count.value_or(32); ++i) {
      const uint64_t before = position();
      const int32_t v = h.call(in, reader).asInteger();
      if (position() - before < width) break;  // fewer bytes than the width were left
      std::printf("%0*" PRIx64 "  %11" PRId32 "  0x%0*" PRIx32 "\n", digits, before, v,
                  int(width * 2), isLong ? uint32_t(v) : uint32_t(v) & 0xFFFF);
    }
  } else {
    for (int32_t i = 0; i < o.count.value_or(8); ++i) {
      const uint64_t before = position();
      const Value text = h.call(in, "ReadPString as string");
      const uint64_t after = position();
      if (after == before) break;  // the end of the file
      std::printf("%0*" PRIx64 "  %3" PRIu64 "  %s\n", digits, before, after - before - 1,
                  Quoted(text.string ? text.string.bytes() : std::string()).c_str());
    }
  }
  std::fflush(stdout);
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
    std::printf("%s %s", c.extension ? "extension of" : "class", c.name.c_str());
    if (!c.superName.empty()) std::printf(" inherits %s", c.superName.c_str());
    std::printf("\n");
    for (const host::PropertyInfo& p : c.properties)
      std::printf("  property %s as %s  (%s accessor%s)\n", p.name.c_str(), p.type.c_str(),
                  form(p.form), p.readOnly ? ", read only" : "");
    for (const host::MethodInfo& m : c.methods)
      std::printf("  method   %s\n", m.declaration.c_str());
  }
  if (o.json) std::cout << out.dump(2) << "\n";
  std::fflush(stdout);
  return 0;
}

}  // namespace qvk_tool
