// qvk info: every file fact the plug-in answers for a file.
#include <string>

#include "tools/qvk/command.h"

namespace qvk_tool {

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

// What a link to a file shows, as Windows gives it: the entry of the link itself, of no length,
// while the compressed length is asked of the file it points to.
constexpr const char* kLinkFigures =
    "to a file: the lengths are the link's own entry (0), as Windows gives them; "
    "CompressedFileLengthQVK is the file's";
}  // namespace

int RunInfo(Host& h, const InfoOptions& o) {
  const std::string full = FullPath(o.path);
  Require(full, "cannot examine", Want::File);
  // The plug-in answers 0 for every length of a path it cannot name (past 260 characters, or
  // not in the ANSI code page): that is no answer.
  if (Utf16Units(HostPath(full)) > kWindowsPathLimit)
    throw Failure{"cannot examine", full, kTooLong};
  if (auto why = WhyNotInCodePage(full, "the plug-in's file facts name a file"))
    throw Failure{"cannot examine", full, *why};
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

Command AddInfoCommand(CLI::App& app) {
  auto info = std::make_shared<InfoOptions>();
  auto* infoCmd =
      app.add_subcommand("info", "Show every file fact the plug-in answers for a file.");
  infoCmd->add_option("FILE", info->path, "File to examine")->required();
  infoCmd->add_flag("--json", info->json, "One JSON object");
  return {infoCmd, [info](Host& h) { return RunInfo(h, *info); }};
}

}  // namespace qvk_tool
