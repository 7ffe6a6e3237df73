// The host's Boolean as callers really pass it: one byte in a word whose upper bytes the caller
// need not clear (every suite's host puts junk there; these rows name the patterns), any
// non-zero byte stored by host code in a Boolean field or handed to a setter is True, and every
// Boolean result leaves 0 or 1 in the whole of EAX (the host records a problem otherwise).
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/calls.h"
#include "tests/support/support.h"

namespace {

DWORD gClockMs = 0;
DWORD WINAPI SteppingClock() { return gClockMs += 16; }  // one tick further at every reading

using host::ObjectRef;
using host::Value;
using qvktest::TempDir;

// root: a.txt(5) sub/b.txt(7) .hid/c.txt(11): 1 file and 2 folders at the top.
void makeTree(const TempDir& t) {
  qvktest::writeFile(t / "a.txt", "aaaaa");
  qvktest::makeDir(t / "sub");
  qvktest::writeFile(t / "sub/b.txt", "bbbbbbb");
  qvktest::makeDir(t / ".hid");
  qvktest::setHiddenAttribute(t / ".hid");
  qvktest::writeFile(t / ".hid/c.txt", "ccccccccccc");
}

class BooleanTest : public qvktest::HostTest {
 protected:
  // The Boolean parameters of the registered members, as "Class.Member#n".
  std::set<std::string> booleanParameters() {
    std::set<std::string> found;
    for (const host::ClassInfo& c : h().classes())
      for (const host::MethodInfo& m : c.methods)
        for (size_t i = 0; i < m.parameterTypes.size(); ++i)
          if (m.parameterTypes[i] == "boolean")
            found.insert(c.name + "." + m.name + "#" + std::to_string(i));
    return found;
  }
  std::set<std::string> booleanSetters() {
    std::set<std::string> found;
    for (const host::ClassInfo& c : h().classes())
      for (const host::PropertyInfo& p : c.properties)
        if (p.type == "Boolean" && p.form == host::AccessorForm::Own && !p.readOnly)
          found.insert(c.name + "." + p.name);
    return found;
  }
  ObjectRef open(const TempDir& t, Value write) {
    return h().call(h().folderItem(t / "a.txt"), "OpenAsMegafileQVK", {write}).object;
  }
  int filesMeasured(const TempDir& t, Value recursive, bool update) {
    ObjectRef folder = h().folderItem(t.path());
    ObjectRef size;
    if (update) {
      size = h().newInstance("DirectorySizeQVK");
      if (!h().call(size, "Update", {Value(folder), recursive, Value(0)}).asBoolean()) return -1;
    } else {
      size = h().call(folder, "CalculateDirectorySizeQVK", {recursive, Value(0)}).object;
      if (!size) return -1;
    }
    return h().get(size, "FilesCount").asInteger();
  }
};

// One row per Boolean parameter of every member: what the member does with the byte given.
// Each answers the text its effect shows, for False and for True.
struct ParameterRow {
  const char* parameter;  // as booleanParameters names it
  const char* whenFalse;
  const char* whenTrue;
};

TEST_F(BooleanTest, OnlyTheByteOfABooleanArgumentCounts) {
  TempDir t;
  makeTree(t);
  std::map<std::string, std::function<std::string(Value)>> effect = {
      {"folderitem.OpenAsMegafileQVK#0",
       [&](Value write) {
         ObjectRef first = open(t, write);
         if (!first) return std::string("nil");
         ObjectRef reader = open(t, Value(false));  // refused when the first shares nothing
         std::string text = h().get(first, "CanWrite").asBoolean() ? "writes" : "reads";
         text += reader ? ", shared" : ", alone";
         if (reader) h().call(reader, "Close");
         h().call(first, "Close");
         return text;
       }},
      {"folderitem.OpenAsResStreamQVK#0",
       [&](Value write) {
         Value s = h().call(h().folderItem(t / "a.txt"), "OpenAsResStreamQVK", {write});
         return std::string(s.isNil() ? "nil" : "a stream");
       }},
      {"folderitem.CalculateDirectorySizeQVK#0",
       [&](Value recursive) { return std::to_string(filesMeasured(t, recursive, false)); }},
      {"DirectorySizeQVK.Update#1",
       [&](Value recursive) { return std::to_string(filesMeasured(t, recursive, true)); }},
  };
  const ParameterRow rows[] = {
      {"folderitem.OpenAsMegafileQVK#0", "reads, shared", "writes, alone"},
      {"folderitem.OpenAsResStreamQVK#0", "nil", "nil"},
      {"folderitem.CalculateDirectorySizeQVK#0", "1", "3"},
      {"DirectorySizeQVK.Update#1", "1", "3"},
  };
  std::set<std::string> covered;
  for (const ParameterRow& r : rows) covered.insert(r.parameter);
  EXPECT_EQ(covered, booleanParameters()) << "every Boolean parameter has its row";

  for (uint32_t junk : {0x100u, 0xCCCCCC00u, 0xFFFFFF00u, 0u /* the host's varying junk */}) {
    h().setBooleanJunk(junk);
    for (const ParameterRow& r : rows) {
      SCOPED_TRACE(std::string(r.parameter) + " with junk " + std::to_string(junk));
      EXPECT_EQ(effect[r.parameter](Value(false)), r.whenFalse);
      EXPECT_EQ(effect[r.parameter](Value(true)), r.whenTrue);
      EXPECT_EQ(effect[r.parameter](Value::booleanOfByte(0x80)), r.whenTrue);
    }
  }
}

// A setter's argument and a direct field hold any byte host code gives; every non-zero one is
// True. Cancel set during a yield stops the walk; IgnoreHiddenFolderContent keeps the hidden
// folder out; LittleEndian orders the bytes; NoCache reads back True.
TEST_F(BooleanTest, AnyNonZeroByteIsTrue) {
  TempDir t;
  makeTree(t);
  qvktest::writeFile(t / "two.bin", std::string("\x01\x02", 2));
  EXPECT_EQ(booleanSetters(),
            (std::set<std::string>{"MegafileQVK.LittleEndian", "MegafileQVK.NoCache"}));
  for (uint8_t byte : {0x01, 0x02, 0x7F, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(byte));
    Value truth = Value::booleanOfByte(byte);
    for (uint32_t junk : {0x100u, 0xFFFFFF00u}) {
      h().setBooleanJunk(junk);
      ObjectRef stream =
          h().call(h().folderItem(t / "two.bin"), "OpenAsMegafileQVK", {Value(false)}).object;
      ASSERT_TRUE(stream);
      h().set(stream, "LittleEndian", truth);
      h().set(stream, "NoCache", truth);
      EXPECT_TRUE(h().get(stream, "LittleEndian").asBoolean());
      EXPECT_TRUE(h().get(stream, "NoCache").asBoolean());
      EXPECT_EQ(h().call(stream, "ReadShort").asInteger(), 0x0201);
      h().set(stream, "LittleEndian", Value(false));
      EXPECT_FALSE(h().get(stream, "LittleEndian").asBoolean());
      h().call(stream, "Close");
    }

    ObjectRef size = h().newInstance("DirectorySizeQVK");
    h().set(size, "IgnoreHiddenFolderContent", truth);
    ObjectRef folder = h().folderItem(t.path());
    EXPECT_TRUE(h().call(size, "Update", {Value(folder), Value(true), Value(0)}).asBoolean());
    EXPECT_EQ(h().get(size, "FilesCount").asInteger(), 3);  // a.txt, two.bin, sub/b.txt
    EXPECT_TRUE(h().get(size, "IgnoreHiddenFolderContent").asBoolean());

    h().set(size, "IgnoreHiddenFolderContent", Value(false));
    qvktest::replace(QVK_CALL(GetTickCount), &SteppingClock);  // a yield at every folder
    h().onYield([&] { h().set(size, "Cancel", truth); });      // at the first, before any entry
    EXPECT_TRUE(h().call(size, "Update", {Value(folder), Value(true), Value(1)}).asBoolean());
    h().onYield(nullptr);
    platform().clear();
    EXPECT_TRUE(h().get(size, "Cancel").asBoolean());
    EXPECT_EQ(h().get(size, "ItemCount").asInteger(), 0);
  }
}

}  // namespace
