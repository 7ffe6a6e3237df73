// qvk: size --each: one row for each entry of a folder, sorted, with the total, as du -d1 | sort
// -h shows it. The entries come from a FileListQVK of the folder, and each sub-folder is
// measured with a DirectorySizeQVK.
#include <algorithm>
#include <cstdio>

#include "tools/qvk/progress.h"
#include "tools/qvk/qvk.h"

namespace qvk_tool {
namespace {

// One entry's figures. The counts take in the entry itself, so that the rows add up to the
// total that size gives for the folder.
struct Row {
  const ListEntry* entry = nullptr;
  double bytes = 0;
  int files = 0, folders = 0;
  bool complete = true;  // false: the walk below it stopped (cancelled, or a folder unread)
};

// `name` may be empty (the total): the line then ends with the counts.
void PrintRow(const char* kind, const char* visible, double bytes, int files, int folders,
              const std::string& name, const char* note) {
  Print("%-6s  %-3s  %16s  %-10s  %10d  %10d%s%s%s\n", kind, visible, GroupedBytes(bytes).c_str(),
        HumanBytes(bytes).c_str(), files, folders, name.empty() ? "" : "  ", name.c_str(), note);
}

// The walk of each entry in turn: what is being measured, for the progress line, and whether
// a walk failed or was cancelled.
struct Measuring {
  Host& h;
  const ObjectRef& size;
  const SizeOptions& o;
  Progress& progress;
  std::string name{};  // of the entry being measured
  bool failed = false, cancelled = false;
};

// The row of one entry: a file as it stands, a folder walked as size walks the folder given (a
// hidden one is not entered with --skip-hidden-folders, and one reached through a link never).
Row Measure(Measuring& m, const ListEntry& e) {
  Host& h = m.h;
  Row row;
  row.entry = &e;
  if (!e.folder) {
    row.bytes = e.bytes;
    row.files = 1;
    return row;
  }
  row.folders = 1;
  if (!e.item) {
    m.progress.Clear();
    Report({"cannot measure", e.path, "the plug-in gave no folder item for it"});
    row.complete = false;
    m.failed = true;
  } else if (!e.linked && !(m.o.skipHiddenFolders && !e.visible)) {
    m.name = e.name;
    // A name the code page cannot hold, by the name the walk of its folder reaches it by.
    const std::optional<std::string> named = PathInCodePage(e.path);
    const ObjectRef item = named ? FolderItemOf(h, *named, "cannot measure") : e.item;
    const bool ok =
        h.call(m.size, kUpdate, {Value(item), Value(true), Value(kYieldTicks)}).asBoolean();
    row.bytes = h.get(m.size, "LogicalTotalSize").asDouble();
    row.files = h.get(m.size, "FilesCount").asInteger();
    row.folders += h.get(m.size, "FolderCount").asInteger();
    if (h.get(m.size, "Cancel").asBoolean()) {
      row.complete = false;
      m.cancelled = true;
    } else if (!ok) {
      m.progress.Clear();
      Report({"cannot measure", e.path, WhyWalkFailed(e.path, m.o)});  // --each is never --flat
      row.complete = false;
      m.failed = true;
    }
  }
  return row;
}

void SortRows(std::vector<Row>& rows, const SizeOptions& o) {
  if (o.sort == "name")
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.entry->name < b.entry->name; });
  else
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      return a.bytes != b.bytes ? a.bytes > b.bytes : a.entry->name < b.entry->name;
    });
}

// The first `shown` rows as a JSON array.
void PrintRowsJson(const std::vector<Row>& rows, size_t shown, const std::string& full,
                   const SizeOptions& o) {
  Json out = Json::array();
  for (size_t i = 0; i < shown; ++i) {
    const Row& r = rows[i];
    Json entry = Json::object();
    PutName(entry, "name", r.entry->name);
    entry["kind"] = r.entry->folder ? "folder" : "file";
    entry["visible"] = r.entry->visible;
    entry["size"] = NumberOf(r.bytes);
    entry["files"] = r.files;
    entry["folders"] = r.folders;
    entry["complete"] = r.complete;
    out.push_back(std::move(entry));
  }
  PrintEntriesJson(o.jsonInto, full, std::move(out));
}

// The first `shown` rows as a table, then the rest summed, then the total.
void PrintRowsText(const std::vector<Row>& rows, size_t shown, const std::string& full,
                   const SizeOptions& o, bool cancelled) {
  Print("%sfolder    %s\n", o.heading.c_str(), QuotedName(full).c_str());
  Print("walk      each entry, every folder below%s\n",
        o.skipHiddenFolders ? ", not into hidden folders" : "");
  if (cancelled) Print("status    cancelled: the figures are partial\n");
  Print("%-6s  %-3s  %16s  %-10s  %10s  %10s  %s\n", "kind", "vis", "bytes", "size", "files",
        "folders", "name");
  Row rest, total;
  auto add = [](Row& sum, const Row& r) {
    sum.bytes += r.bytes;
    sum.files += r.files;
    sum.folders += r.folders;
    sum.complete = sum.complete && r.complete;  // a sum of an incomplete row is incomplete
  };
  auto note = [](const Row& r) { return r.complete ? "" : "  (incomplete)"; };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    add(total, r);
    if (i >= shown) add(rest, r);
    if (i < shown)
      PrintRow(r.entry->folder ? "folder" : "file", r.entry->visible ? "yes" : "no", r.bytes,
               r.files, r.folders, QuotedName(r.entry->name), note(r));
  }
  if (shown < rows.size())
    PrintRow("", "", rest.bytes, rest.files, rest.folders,
             '(' + std::to_string(rows.size() - shown) + " more)", note(rest));
  PrintRow("total", "", total.bytes, total.files, total.folders, "", note(total));
}

}  // namespace

int RunSizeEach(Host& h, const SizeOptions& o) {
  const std::string full = FullPath(o.path);
  Require(full, "cannot measure", Want::Folder);
  ObjectRef folder = FolderItemOf(h, full, "cannot measure");
  const std::vector<ListEntry> entries = ReadFolder(h, folder, full, "cannot measure", true);
  ObjectRef size = NewDirectorySize(h, full, o);

  std::vector<Row> rows;
  Progress progress(StderrIsTerminal());
  double bytesSoFar = 0;
  Measuring m{h, size, o, progress};
  WatchMeasure(h, size, progress, [&] {
    const double bytes = DataBytesSoFar(h, size);
    progress.Draw("measuring " + std::to_string(rows.size() + 1) + " of " +
                  std::to_string(entries.size()) + ", " + QuotedName(m.name) + ": " +
                  HumanBytes(bytesSoFar + bytes));
  });
  for (const ListEntry& e : entries) {
    if (Interrupted()) {
      m.cancelled = true;
      break;
    }
    rows.push_back(Measure(m, e));
    bytesSoFar += rows.back().bytes;
    if (m.cancelled) break;
  }
  h.onYield([] {});
  progress.Clear();
  h.call(size, "Close");

  SortRows(rows, o);
  const size_t shown = std::min(rows.size(), size_t(o.top.value_or(int(rows.size()))));
  if (o.json)
    PrintRowsJson(rows, shown, full, o);
  else
    PrintRowsText(rows, shown, full, o, m.cancelled);
  FinishOutput();
  if (m.cancelled) {
    std::fprintf(stderr, "qvk: measuring %s was cancelled\n", QuotedName(full, true).c_str());
    return kExitInterrupted;
  }
  return m.failed ? kExitFailure : 0;
}

}  // namespace qvk_tool
