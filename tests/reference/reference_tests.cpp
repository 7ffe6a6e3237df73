// docs/reference.md agrees with what the plug-in registers: every class, every method
// declaration and every property, both ways, in the registered order, with each property's type
// and access. Sentences that state what the plug-in does where Windows reads a name otherwise,
// and what WritePString writes of a long text, are quoted by tests that show them on this build.
//
// The page's markup, as this test reads it (outside code fences):
//   "## Class `Name`" or "## Extension of `Name`"  starts the section of one registered class;
//                                                  any other "## " heading ends it;
//   "### `declaration`"                            one method, exactly as registered;
//   "### Properties"                               starts the property table of the section,
//                                                  which ends at the next "### " heading;
//   "| `Name` | Type | read-only or read/write | ..."  one property row of that table.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/win32.h"
#include "tests/support/calls.h"
#include "tests/support/support.h"

#ifdef QVK_TOOL_PATH
#include <cstdio>
#include <nlohmann/json.hpp>
#ifdef _WIN32
#define popen _popen
#define pclose _pclose
#endif
#endif

namespace {

struct DocProperty {
  std::string name, type, access;
  int line;
};

struct DocMethod {
  std::string declaration;
  int line;
};

struct DocClass {
  std::string name;
  bool extension = false;
  int line = 0;
  std::vector<DocProperty> properties;
  std::vector<DocMethod> methods;
};

struct Reference {
  bool opened = false;
  std::vector<DocClass> classes;
  std::vector<std::string> strays;  // member markup outside a class section
};

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The text between a pair of backticks that make up all of `s` (after trimming), or "".
std::string backticked(const std::string& s) {
  std::string t = trim(s);
  if (t.size() < 3 || t.front() != '`' || t.back() != '`') return "";
  std::string inner = t.substr(1, t.size() - 2);
  return inner.find('`') == std::string::npos ? inner : "";
}

std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> out;
  std::stringstream in(row);
  std::string cell;
  std::getline(in, cell, '|');  // before the first bar
  while (std::getline(in, cell, '|')) out.push_back(trim(cell));
  return out;
}

// A path of the build machine as this program reaches it: under Wine through the Z: drive.
std::string reachable(std::string path) {
  if (!qvktest::onWindows() || !startsWith(path, "/")) return path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

std::string referencePath() { return reachable(QVK_REFERENCE_MD); }

Reference parseReference(std::istream& in) {
  Reference ref;
  ref.opened = static_cast<bool>(in);
  std::string raw;
  DocClass* current = nullptr;
  bool inProperties = false, inFence = false;
  for (int line = 1; std::getline(in, raw); ++line) {
    std::string text = trim(raw);
    if (startsWith(text, "```")) inFence = !inFence;
    if (inFence || startsWith(text, "```")) continue;
    std::string where = "line " + std::to_string(line) + ": ";
    if (startsWith(text, "## ")) {
      current = nullptr;
      inProperties = false;
      std::string head = text.substr(3);
      for (const char* kind : {"Class ", "Extension of "}) {
        if (!startsWith(head, kind)) continue;
        std::string name = backticked(head.substr(std::string(kind).size()));
        if (name.empty()) continue;
        ref.classes.push_back({name, std::string(kind) != "Class ", line, {}, {}});
        current = &ref.classes.back();
      }
    } else if (startsWith(text, "### ")) {
      std::string head = text.substr(4);
      inProperties = head == "Properties";
      std::string declaration = backticked(head);
      if (declaration.empty() && !inProperties) continue;
      if (!current)
        ref.strays.push_back(where + head);
      else if (!declaration.empty())
        current->methods.push_back({declaration, line});
    } else if (startsWith(text, "| `")) {
      std::vector<std::string> row = cells(text);
      std::string name = row.empty() ? "" : backticked(row[0]);
      if (!inProperties || name.empty()) continue;
      if (!current || row.size() < 3) {
        ref.strays.push_back(where + text);
        continue;
      }
      current->properties.push_back({name, row[1], row[2], line});
    }
  }
  return ref;
}

std::string readReferenceText() {
  std::ifstream in(referencePath(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return in ? text.str() : std::string();
}

template <class Doc, class Reg, class DocKey, class RegKey>
void compareBothWays(const std::string& className, const char* what, const std::vector<Doc>& doc,
                     const std::vector<Reg>& registered, DocKey docKey, RegKey regKey) {
  std::vector<std::string> docKeys, regKeys;
  for (const Doc& d : doc) docKeys.push_back(docKey(d));
  for (const Reg& r : registered) regKeys.push_back(regKey(r));
  for (const std::string& k : regKeys)
    EXPECT_NE(std::find(docKeys.begin(), docKeys.end(), k), docKeys.end())
        << className << ": " << what << " `" << k
        << "` is registered but missing from docs/reference.md";
  for (const Doc& d : doc)
    EXPECT_NE(std::find(regKeys.begin(), regKeys.end(), docKey(d)), regKeys.end())
        << className << ": " << what << " `" << docKey(d) << "` is documented (line " << d.line
        << ") but not registered";
  for (size_t i = 0; i < docKeys.size(); ++i)
    EXPECT_EQ(std::count(docKeys.begin(), docKeys.end(), docKeys[i]), 1)
        << className << ": " << what << " `" << docKeys[i] << "` is documented more than once";
  if (std::is_permutation(docKeys.begin(), docKeys.end(), regKeys.begin(), regKeys.end())) {
    EXPECT_EQ(docKeys, regKeys) << className << ": the " << what
                                << "s are documented out of the registered order";
  }
}

void checkMethods(const host::ClassInfo& c, const DocClass& doc) {
  compareBothWays(
      c.name, "method", doc.methods, c.methods, [](const DocMethod& m) { return m.declaration; },
      [](const host::MethodInfo& m) { return m.declaration; });
}

void checkProperties(const host::ClassInfo& c, const DocClass& doc) {
  compareBothWays(
      c.name, "property", doc.properties, c.properties, [](const DocProperty& p) { return p.name; },
      [](const host::PropertyInfo& p) { return p.name; });
  for (const DocProperty& p : doc.properties) {
    auto found = std::find_if(c.properties.begin(), c.properties.end(),
                              [&](const host::PropertyInfo& r) { return r.name == p.name; });
    if (found == c.properties.end()) continue;
    EXPECT_EQ(lower(p.type), lower(found->type))
        << c.name << "." << p.name << " (line " << p.line << "): documented type";
    EXPECT_EQ(p.access, found->readOnly ? "read-only" : "read/write")
        << c.name << "." << p.name << " (line " << p.line << "): documented access";
  }
}

const DocClass* findDoc(const Reference& ref, const std::string& name) {
  for (const DocClass& c : ref.classes)
    if (c.name == name) return &c;
  return nullptr;
}

// The page's text with the first occurrence of each `from` replaced by its `to`, in turn.
Reference edited(const std::string& text,
                 std::vector<std::pair<std::string, std::string>> replacements) {
  std::string changed = text;
  for (const auto& [from, to] : replacements) {
    size_t at = changed.find(from);
    EXPECT_NE(at, std::string::npos) << "the page no longer holds: " << from;
    if (at != std::string::npos) changed.replace(at, from.size(), to);
  }
  std::istringstream in(changed);
  return parseReference(in);
}

class ReferenceTest : public qvktest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    text_ = readReferenceText();
    ASSERT_FALSE(text_.empty()) << "cannot read " << referencePath();
    std::istringstream in(text_);
    ref_ = parseReference(in);
  }
  const DocClass* documented(const std::string& name) const { return findDoc(ref_, name); }
  std::string text_;
  Reference ref_;
};

TEST_F(ReferenceTest, DocumentsExactlyTheRegisteredClassesInOrder) {
  const std::vector<host::ClassInfo>& registered = h().classes();
  ASSERT_FALSE(registered.empty()) << "the plug-in registered nothing";
  std::vector<std::string> docNames, regNames;
  for (const DocClass& c : ref_.classes) docNames.push_back(c.name);
  for (const host::ClassInfo& c : registered) {
    regNames.push_back(c.name);
    const DocClass* doc = documented(c.name);
    if (!doc) {
      ADD_FAILURE() << "class `" << c.name << "` is registered but has no section";
      continue;
    }
    EXPECT_EQ(doc->extension, c.extension)
        << "`" << c.name << "` (line " << doc->line << ") is headed as "
        << (doc->extension ? "an extension" : "a class") << " but registered as "
        << (c.extension ? "an extension" : "a class");
  }
  for (const DocClass& c : ref_.classes)
    EXPECT_NE(h().findClass(c.name), nullptr)
        << "section `" << c.name << "` (line " << c.line << ") names no registered class";
  EXPECT_EQ(docNames, regNames) << "the class sections differ from the registered classes";
  EXPECT_TRUE(ref_.strays.empty()) << "member markup outside a class section:\n"
                                   << ::testing::PrintToString(ref_.strays);
}

TEST_F(ReferenceTest, DocumentsEveryMethodDeclarationExactly) {
  for (const host::ClassInfo& c : h().classes())
    if (const DocClass* doc = documented(c.name)) checkMethods(c, *doc);
}

TEST_F(ReferenceTest, DocumentsEveryPropertyWithItsTypeAndAccess) {
  for (const host::ClassInfo& c : h().classes())
    if (const DocClass* doc = documented(c.name)) checkProperties(c, *doc);
}

// What the checks in `fn` report, one failure message a line, without failing this test.
template <class Fn>
std::string failuresOf(Fn fn) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    fn();
  }
  std::string out;
  for (int i = 0; i < results.size(); ++i)
    out += std::string(results.GetTestPartResult(i).message()) + "\n";
  return out;
}

// The check itself: a page that drops a member, names one the plug-in lacks, misstates a
// property or puts members under no class fails with that member's name.
TEST_F(ReferenceTest, NamesEachMemberThatDisagrees) {
  using ::testing::HasSubstr;
  const host::ClassInfo* stream = h().findClass("MegafileQVK");
  ASSERT_NE(stream, nullptr);
  auto check = [&](const Reference& r) {
    return failuresOf([&] {
      const DocClass* doc = findDoc(r, "MegafileQVK");
      ASSERT_NE(doc, nullptr);
      checkMethods(*stream, *doc);
      checkProperties(*stream, *doc);
    });
  };
  EXPECT_EQ(check(ref_), "");

  EXPECT_THAT(check(edited(text_, {{"### `ReadLong as Integer`", "### ReadLong"}})),
              HasSubstr("`ReadLong as Integer` is registered but missing"));
  EXPECT_THAT(check(edited(text_, {{"### `Flush`", "### `Rewind`\n\n### `Flush`"}})),
              HasSubstr("`Rewind` is documented (line"));
  std::string spaced =
      check(edited(text_, {{"### `WriteBlock(data as memoryblock,count as integer)`",
                            "### `WriteBlock(data as memoryblock, count as integer)`"}}));
  EXPECT_THAT(spaced,
              HasSubstr("`WriteBlock(data as memoryblock,count as integer)` is registered"));
  EXPECT_THAT(spaced,
              HasSubstr("`WriteBlock(data as memoryblock, count as integer)` is documented"));
  EXPECT_THAT(check(edited(text_, {{"| `EOF` |", "| `AtEnd` |"}})),
              HasSubstr("`EOF` is registered but missing"));
  EXPECT_THAT(check(edited(text_, {{"| `CanWrite` | Boolean | read-only |",
                                    "| `CanWrite` | Boolean | read/write |"}})),
              HasSubstr("MegafileQVK.CanWrite"));
  EXPECT_THAT(check(edited(text_, {{"| `Length` | Double |", "| `Length` | Integer |"}})),
              HasSubstr("MegafileQVK.Length"));
  EXPECT_THAT(check(edited(text_, {{"### `Flush`", "### `@`"},
                                   {"### `Close`", "### `Flush`"},
                                   {"### `@`", "### `Close`"}})),
              HasSubstr("out of the registered order"));

  Reference outside = edited(text_, {{"## Class `MegafileQVK`", "## The stream"}});
  EXPECT_EQ(findDoc(outside, "MegafileQVK"), nullptr);
  EXPECT_FALSE(outside.strays.empty()) << "members under an unknown heading must be noticed";
}

// `qvk classes --json` lists what the reference documents: the same classes in the same
// order, each with the same method declarations and properties (name, type, access).
TEST_F(ReferenceTest, QvkClassesListsWhatTheReferenceDocuments) {
#ifndef QVK_TOOL_PATH
  GTEST_SKIP() << "qvk is not built in this configuration";
#else
  std::string command = "\"" + reachable(QVK_TOOL_PATH) + "\" classes --json";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr) << command;
  std::string output;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  int status = pclose(pipe);
  ASSERT_EQ(status, 0) << command << " failed:\n" << output;
  nlohmann::json listed = nlohmann::json::parse(output, nullptr, false);
  ASSERT_TRUE(listed.is_array()) << command << " printed no JSON array:\n" << output;

  std::vector<std::string> listedNames, docNames;
  for (const DocClass& c : ref_.classes) docNames.push_back(c.name);
  for (const nlohmann::json& c : listed) {
    std::string name = c.value("name", "");
    listedNames.push_back(name);
    const DocClass* doc = documented(name);
    if (!doc) continue;  // reported below
    EXPECT_EQ(c.value("extension", !doc->extension), doc->extension) << name;
    std::vector<std::string> methods, docMethods;
    for (const nlohmann::json& m : c.value("methods", nlohmann::json::array()))
      methods.push_back(m.get<std::string>());
    for (const DocMethod& m : doc->methods) docMethods.push_back(m.declaration);
    EXPECT_EQ(methods, docMethods) << "qvk classes lists other methods of " << name;
    std::vector<std::string> properties, docProperties;
    for (const nlohmann::json& p : c.value("properties", nlohmann::json::array()))
      properties.push_back(p.value("name", "") + " as " + lower(p.value("type", "")) +
                           (p.value("readOnly", false) ? ", read-only" : ", read/write"));
    for (const DocProperty& p : doc->properties)
      docProperties.push_back(p.name + " as " + lower(p.type) + ", " + p.access);
    EXPECT_EQ(properties, docProperties) << "qvk classes lists other properties of " << name;
  }
  EXPECT_EQ(listedNames, docNames) << "qvk classes lists other classes than the reference";
#endif
}

// ---- What the page says the plug-in does with what the system reads otherwise ----
// Each test holds the page to its sentence, then shows it on this build.

class ReferenceBehaviourTest : public ReferenceTest {
 protected:
  void says(const std::string& sentence) {
    // The page wraps its lines: compare with every run of spaces and line breaks as one space.
    auto flat = [](const std::string& s) {
      std::string out;
      for (char c : s) {
        bool space = c == ' ' || c == '\n' || c == '\r';
        if (space && !out.empty() && out.back() == ' ') continue;
        out += space ? ' ' : c;
      }
      return out;
    };
    EXPECT_NE(flat(text_).find(flat(sentence)), std::string::npos)
        << "docs/reference.md no longer says: " << sentence;
  }
  host::Value call(const std::string& path, const char* method,
                   std::vector<host::Value> args = {}) {
    return h().call(h().folderItem(path), method, std::move(args));
  }
  host::ObjectRef list(const std::string& folder) {
    return h().newInstance("FileListQVK", {host::Value(h().folderItem(folder))});
  }
  qvktest::TempDir dir_;
};

TEST_F(ReferenceBehaviourTest, WritePStringOfALongTextWritesTheHostsLengthByteAndThatMuchText) {
  says(
      "A host that keeps 255 there for a longer text gets `FF` and the "
      "first 255 bytes: a string of 300 bytes moves `Position` by 256, and `ReadPString` at the "
      "same place answers its first 255 bytes.");
  std::string t;
  for (int i = 0; i < 300; ++i) t += static_cast<char>('a' + i % 26);
  std::string file = dir_ / "long.bin";
  host::ObjectRef s = call(file, "CreateMegafileQVK", {host::Value(), host::Value()}).object;
  ASSERT_TRUE(s);
  h().call(s, "WritePString", {host::Value(h().newString(t, host::kEncodingUnknown))});
  EXPECT_EQ(h().get(s, "Position").asDouble(), 256);
  h().set(s, "Position", host::Value(0.0));
  host::Value back = h().call(s, "ReadPString");
  EXPECT_EQ(back.isNil() ? "<nil>" : back.string.bytes(), t.substr(0, 255));
  h().call(s, "Close");
  EXPECT_EQ(qvktest::readFile(file), std::string(1, '\xFF').append(t, 0, 255));
}

TEST_F(ReferenceBehaviourTest, ANameEndingInDotsOrSpacesIsTheNameWithoutThem) {
  says("a folder item named `report.txt.` or `report.txt ` is the file `report.txt`");
  says("a folder item named `a.`, `a ` or `a. . ` creates, opens and measures the file `a`");
  for (const char* given : {"a.", "a ", "a. . "}) {
    SCOPED_TRACE(std::string("\"") + given + "\"");
    qvktest::TempDir dir;
    host::ObjectRef s =
        call(dir / given, "CreateMegafileQVK", {host::Value(), host::Value()}).object;
    ASSERT_TRUE(s);
    h().call(s, "Write", {host::Value(h().newString("abc", host::kEncodingUnknown))});
    h().call(s, "Close");
    host::ObjectRef l = list(dir.path());
    ASSERT_EQ(h().get(l, "Count").asInteger(), 1);
    EXPECT_EQ(h().call(l, "Name", {host::Value(0)}).string.bytes(), "a");
    h().call(l, "Close");
    EXPECT_EQ(qvktest::readFile(dir / "a"), "abc");

    host::ObjectRef opened = call(dir / given, "OpenAsMegafileQVK", {host::Value(false)}).object;
    ASSERT_TRUE(opened);
    EXPECT_EQ(h().get(opened, "Length").asDouble(), 3);
    h().call(opened, "Close");
    EXPECT_EQ(call(dir / given, "PhysicalFileDataLengthQVK").asDouble(), 3);
  }
}

// Only the search for the item's own path is made: it reads the name and opens no device.
TEST_F(ReferenceBehaviourTest, AFileNamedLikeADeviceIsListedButItsItemIsTheDevice) {
  says("`FileListQVK` lists it with its length, but its `Item` is a folder item of the device");
  says(
      "Under Wine a listed file named `AUX.txt`, `CON`, `nul.tar.gz` or `com1.log` measures 0 "
      "through its item, as on Windows up to 10, while `CONSOLE.txt` and `auxiliary` measure "
      "their length.");
  // Natively the Win32 layer has no devices: those names are files like any other (skipped).
  struct Name {
    const char* name;
    bool device;
  } names[] = {{"AUX.txt", true},  {"CON", true},          {"nul.tar.gz", true},
               {"com1.log", true}, {"CONSOLE.txt", false}, {"auxiliary", false}};
  bool windows = qvktest::onWindows();
  for (const Name& n : names) {
    SCOPED_TRACE(n.name);
    if (n.device && !windows) continue;  // the layer reads them as files: skipped at the end
    qvktest::TempDir dir;
    // Made, and removed again whatever the checks find, through the form Windows takes as it
    // stands, which names no device: through the plain path the file could not be deleted.
    std::string made = windows ? "\\\\?\\" + (dir / n.name) : dir / n.name;
    qvktest::writeFile(made, "abcd");
    std::unique_ptr<const std::string, void (*)(const std::string*)> removed(
        &made, [](const std::string* path) { qvktest::removeAll(*path); });
    host::ObjectRef l = list(dir.path());
    ASSERT_EQ(h().get(l, "Count").asInteger(), 1);
    EXPECT_EQ(h().call(l, "Name", {host::Value(0)}).string.bytes(), n.name);
    EXPECT_EQ(h().call(l, "LogicalDataLength", {host::Value(0)}).asDouble(), 4);
    host::ObjectRef item = h().call(l, "Item", {host::Value(0)}).object;
    ASSERT_TRUE(item);
    EXPECT_EQ(h().call(item, "PhysicalFileDataLengthQVK").asDouble(), n.device ? 0 : 4);
    h().call(l, "Close");
  }
  if (!windows)
    GTEST_SKIP() << "our Win32 layer has no DOS devices: AUX.txt and the others are plain files "
                    "natively, where Windows up to 10 reads them as devices";
}

// The walking object refuses an Update from its own yield; the figures stay one walk's.
DWORD gReferenceClockMs = 0;
DWORD WINAPI ReferenceClock() { return gReferenceClockMs += 16; }  // a tick at every reading

TEST_F(ReferenceBehaviourTest, AnUpdateDuringItsOwnYieldIsRefusedAndTheWalkStaysWhole) {
  says(
      "An `Update` of the same object from code that runs during one of its own yields answers "
      "`False` at once and changes nothing, and the run it interrupted goes on: the figures "
      "afterwards are always those of one walk, whole, with that walk's folder in `Directory`");
  qvktest::writeFile(dir_ / "a.txt", "12345");
  qvktest::makeDir(dir_ / "sub");
  qvktest::writeFile(dir_ / "sub/b.txt", "12");
  qvktest::TempDir other;
  qvktest::writeFile(other / "c.txt", "1");
  host::ObjectRef folder = h().folderItem(dir_.path());
  host::ObjectRef otherFolder = h().folderItem(other.path());
  host::ObjectRef size = h().newInstance("DirectorySizeQVK");
  std::vector<bool> answers;
  qvktest::replace(QVK_CALL(GetTickCount), &ReferenceClock);  // a yield at every folder
  h().onYield([&] {
    answers.push_back(
        h().call(size, "Update", {host::Value(otherFolder), host::Value(true), host::Value(0)})
            .asBoolean());
  });
  EXPECT_TRUE(h().call(size, "Update", {host::Value(folder), host::Value(true), host::Value(1)})
                  .asBoolean());
  h().onYield(nullptr);
  platform().clear();
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));  // at the folder and at sub
  EXPECT_EQ(h().get(size, "FilesCount").asInteger(), 2);
  EXPECT_EQ(h().get(size, "LogicalTotalSize").asDouble(), 7);
  EXPECT_EQ(h().get(size, "Directory").object, folder);
}

}  // namespace
