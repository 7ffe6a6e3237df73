// qvk: the list command: a FileListQVK snapshot of a folder, in the snapshot's order or sorted,
// and with --tree the folders below it, each reached through its entry's Item.
//
// Sections: reading a snapshot; sorting; one entry as a row or as JSON; the command.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "tools/qvk/command.h"

namespace qvk_tool {

// ---- Reading a snapshot ---------------------------------------------------------------------
namespace {

// The name the plug-in answered as the system names the entry: the string's own bytes when
// they are UTF-8 (or of no stated encoding), its conversion to UTF-8 otherwise, with the exact
// bytes kept when even that fails.
void NameOf(const host::StringRef& s, ListEntry& e) {
  if (!s) return;
  const uint32_t encoding = s.encoding();
  if (encoding == host::kEncodingUTF8 || encoding == host::kEncodingUnknown) {
    e.name = RealName(s.bytes());
    return;
  }
  const std::string utf8 = s.utf8();
  if (!utf8.empty() || s.bytes().empty()) {
    e.name = RealName(utf8);
    return;
  }
  const bool utf16 = encoding == host::kEncodingUTF16;
  e.name = utf16 ? LossyUtf8FromUtf16(s.bytes()) : LossyUtf8(s.bytes());
  e.exact = s.bytes();
  e.encoding = utf16 ? "UTF-16LE" : std::to_string(encoding);
}

}  // namespace

std::vector<ListEntry> ReadFolder(Host& h, const ObjectRef& folder, const std::string& full,
                                  const char* what, bool items) {
  ObjectRef list = h.newInstance("FileListQVK", {Value(folder)});
  if (!list) throw Failure{what, full, "the plug-in gave no FileListQVK"};
  const int count = h.get(list, "Count").asInteger();
  if (count == 0) {  // an empty snapshot: the system says whether the folder is empty
    bool empty = true;
    const std::optional<std::string> why = WhyNotListable(full, &empty);
    if (why || !empty) {
      h.call(list, "Close");
      throw Failure{what, full, why ? *why : "the folder could not be read"};
    }
  }
  std::vector<ListEntry> entries(size_t(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i) {
    ListEntry& e = entries[size_t(i)];
    const Value name = h.call(list, "Name(index as integer) as string", {Value(i)});
    NameOf(name.string, e);
    e.folder = h.call(list, "Directory(index as integer) as boolean", {Value(i)}).asBoolean();
    e.visible = h.call(list, "Visible(index as integer) as boolean", {Value(i)}).asBoolean();
    e.bytes = h.call(list, "LogicalDataLength(index as integer) as double", {Value(i)}).asDouble();
    e.created = h.call(list, "CreationDate(index as integer) as double", {Value(i)}).asDouble();
    e.modified =
        h.call(list, "ModificationDate(index as integer) as double", {Value(i)}).asDouble();
    if (items && e.folder) {
      e.path = Utf8Of(PathFromUtf8(full) / PathFromUtf8(e.name));
      e.item = h.call(list, "Item(index as integer) as folderitem", {Value(i)}).object;
      e.linked = e.item && IsLinkedFolder(e.path);
      e.identity = IdentityOf(e.path);
    }
  }
  h.call(list, "Close");
  return entries;
}

namespace {

// ---- Sorting --------------------------------------------------------------------------------
// size: largest first; date: last modified first; name: by the bytes of the name. Ties go by
// name; --reverse turns the whole order round, as ls -r does.
void Sort(std::vector<ListEntry>& entries, const ListOptions& o) {
  auto byName = [](const ListEntry& a, const ListEntry& b) { return a.name < b.name; };
  if (o.sort == "name") {
    std::stable_sort(entries.begin(), entries.end(), byName);
  } else if (o.sort == "size" || o.sort == "date") {
    const bool bySize = o.sort == "size";
    std::stable_sort(entries.begin(), entries.end(), [&](const ListEntry& a, const ListEntry& b) {
      const double x = bySize ? a.bytes : a.modified, y = bySize ? b.bytes : b.modified;
      return x != y ? x > y : byName(a, b);
    });
  }
  if (o.reverse) std::reverse(entries.begin(), entries.end());
}

// ---- One entry ------------------------------------------------------------------------------
constexpr const char* kRow = "%-6s  %-3s  %16s  %-10s  %-20s  %-20s  %s%s%s\n";

void PrintHeader() {
  Print(kRow, "kind", "vis", "bytes", "size", "created", "modified", "", "name", "");
}

// `branch` draws the entry's place in a tree; `note` follows the name.
void PrintRow(const ListEntry& e, const std::string& branch, const char* note) {
  const auto created = Iso8601From1904(e.created), modified = Iso8601From1904(e.modified);
  Print(kRow, e.folder ? "folder" : "file", e.visible ? "yes" : "no", GroupedBytes(e.bytes).c_str(),
        HumanBytes(e.bytes).c_str(), created.value_or("-").c_str(), modified.value_or("-").c_str(),
        branch.c_str(), QuotedName(e.name).c_str(), note);
}

Json EntryJson(const ListEntry& e) {
  const auto created = Iso8601From1904(e.created), modified = Iso8601From1904(e.modified);
  Json entry = Json::object();
  PutName(entry, "name", e.name);
  if (!e.exact.empty()) {
    entry["name_bytes"] = HexBytes(e.exact);
    entry["name_encoding"] = e.encoding;
  }
  entry["kind"] = e.folder ? "folder" : "file";
  entry["visible"] = e.visible;
  entry["size"] = NumberOf(e.bytes);
  entry["created"] = created ? Json(*created) : Json(nullptr);
  entry["modified"] = modified ? Json(*modified) : Json(nullptr);
  return entry;
}

// ---- The command ----------------------------------------------------------------------------
// Shows one folder's entries and, with --tree, the folders below them down to the depth asked
// for. A folder below that cannot be read is reported and the rest is shown: the command then
// fails.
class Lister {
 public:
  Lister(Host& h, const ListOptions& o, const std::string& root)
      : h_(h), o_(o), root_(root), depth_(o.tree ? o.depth.value_or(INT_MAX) : 1) {}

  std::vector<ListEntry> Read(const ObjectRef& folder, const std::string& full, int level) {
    std::vector<ListEntry> entries = ReadFolder(h_, folder, full, "cannot list", level < depth_);
    Sort(entries, o_);
    return entries;
  }

  // The entries of the folder `e` at `level`, if it is still the folder its own folder listed:
  // another program may have put a link or another folder in its place since, or do so while it
  // is listed (what was read is then not shown).
  std::vector<ListEntry> ReadBelow(const ListEntry& e, int level) {
    Unchanged(e);
    std::vector<ListEntry> below = Read(e.item, e.path, level);
    Unchanged(e);
    return below;
  }
  static void Unchanged(const ListEntry& e) {
    const std::optional<Identity> now = IdentityOf(e.path);
    if (!e.identity || (now && *now == *e.identity)) return;
    throw Failure{"cannot list", e.path,
                  !now        ? "it was moved or removed after its folder was listed"
                  : now->link ? "it became a link after its folder was listed: not followed"
                              : "it was replaced after its folder was listed: not followed"};
  }

  // The entries of a folder at `level` (1: the folder given): text rows are printed as they
  // come, JSON is answered. `indent` continues the tree's lines from the levels above.
  Json Show(const std::vector<ListEntry>& entries, int level, const std::string& indent) {
    Json out = Json::array();
    for (size_t i = 0; i < entries.size(); ++i) {
      AtStepForTests();
      StopWhenInterrupted("listing", root_);
      const ListEntry& e = entries[i];
      const bool last = i + 1 == entries.size();
      const bool deeper = level < depth_ && e.folder;
      Json entry = o_.json ? EntryJson(e) : Json();
      if (!o_.json)
        PrintRow(e,
                 level == 1 ? "" : indent + (last ? "\u2514\u2500\u2500 " : "\u251c\u2500\u2500 "),
                 deeper && e.linked ? "  (a link: not entered)" : "");
      if (deeper && !e.linked) {
        try {
          if (!e.item)
            throw Failure{"cannot list", e.path, "the plug-in gave no folder item for it"};
          const std::vector<ListEntry> below = ReadBelow(e, level + 1);
          Json shown =
              Show(below, level + 1, level == 1 ? "" : indent + (last ? "    " : "\u2502   "));
          if (o_.json) entry["entries"] = std::move(shown);
        } catch (const Failure& f) {
          if (OutputFailed() || f.code == kExitInterrupted) throw;
          Report(f);
          failed_ = true;
          if (o_.json) entry["error"] = f.reason;
        }
      }
      if (o_.json) out.push_back(std::move(entry));
    }
    return out;
  }
  bool failed() const { return failed_; }

 private:
  Host& h_;
  const ListOptions& o_;
  const std::string& root_;  // the folder given, named when an interrupt stops the listing
  const int depth_;
  bool failed_ = false;
};

}  // namespace

int RunList(Host& h, const ListOptions& o) {
  const std::string full = FullPath(o.path);
  Require(full, "cannot list", Want::Folder);
  ObjectRef folder = FolderItemOf(h, full, "cannot list");
  CatchInterrupts();
  Lister lister(h, o, full);
  const std::vector<ListEntry> entries = lister.Read(folder, full, 1);
  if (o.json) {
    PrintEntriesJson(o.jsonInto, full, lister.Show(entries, 1, ""));
  } else {
    PrintText(o.heading);
    PrintHeader();
    lister.Show(entries, 1, "");
  }
  FinishOutput();
  return lister.failed() ? kExitFailure : 0;
}

namespace {

// What the figures mean, by the rules of the system qvk runs on.
std::string ListRules() {
  return std::string(RulesHeading()) + "  hidden   " + HiddenRule() +
         ".\n"
         "           Only an entry's own mark counts: the contents of a hidden folder are\n"
         "           visible unless they are marked themselves.\n"
         "  links    a link is its own entry, of no length; with --tree a link to a folder is\n"
         "           shown and not entered.\n"
         "  errors   with --tree a folder below that cannot be read is reported with the\n"
         "           system's reason and the rest is listed, with exit 1; so is one replaced\n"
         "           (by a link or another folder) after its folder was listed: not followed.\n"
         "  paths    the snapshot reads names in UTF-16, and folders past 260 characters too.\n";
}

// list's options; several paths are listed one after the other.
struct ListArguments {
  ListOptions options;
  std::vector<std::string> paths;
};

}  // namespace

Command AddListCommand(CLI::App& app) {
  auto a = std::make_shared<ListArguments>();
  ListOptions& list = a->options;
  auto* listCmd = app.add_subcommand("list", "List a folder's entries (FileListQVK).");
  listCmd->add_option("PATH", a->paths, "Folders to list")->required();
  listCmd->add_flag("--json", list.json,
                    "A JSON array of entries (--tree: a folder's own under \"entries\"; several "
                    "paths: an array of {path, entries})");
  listCmd
      ->add_option("--sort", list.sort,
                   "size (largest first), date (last modified first) or name; default: the "
                   "snapshot's order")
      ->check(CLI::IsMember({"size", "date", "name"}));
  listCmd->add_flag("--reverse", list.reverse, "The order turned round");
  auto* tree = listCmd->add_flag("--tree", list.tree,
                                 "The folders below as well, through each entry's Item (a link "
                                 "to a folder is shown, not entered)");
  listCmd->add_option("--depth", list.depth, "With --tree: levels shown, 1 being the folder's own")
      ->check(CountOfOneOrMore())
      ->needs(tree);
  listCmd->footer(ListRules());
  return {listCmd, [a](Host& h) { return EachPath(h, a->paths, a->options, RunList, true); }};
}

}  // namespace qvk_tool
