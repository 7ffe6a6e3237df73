// Host-code scenarios for every class of the plug-in, and the record of their answers that the
// failure sweeps and the missing-entry runs compare against a clean run.
//
// A scenario is host code: it opens, reads, writes, resizes and closes streams, creates a file,
// measures a tree, snapshots a folder and reads every entry, and asks for file facts. Each
// answer goes to Answers under a step name. A clean run learns the answers; a later run with a
// failure injected must give, at each step it reaches, the clean answer or the answer the
// failure is documented to give (nil, 0, false, true for EOF), or for a partial result a
// figure no larger than the clean one.
//
// Sections: answers as text; the record of answers; the fixture on disk; the scenarios.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/support.h"

namespace qvkrel {

using host::ObjectRef;
using host::Value;

// ---- Answers as text -----------------------------------------------------------------------

inline std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string numberText(double d) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", d);
  return buffer;
}

// One answer as comparable text: "nil", "int 5", "int64 5", "true", "dbl 3", "str <utf8>",
// "block <hex>", "item <path>", or "object <class>".
inline std::string show(host::Host& h, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Nil:
      return "nil";
    case Value::Kind::Integer:
      return "int " + std::to_string(v.integer);
    case Value::Kind::Int64:
      return "int64 " + std::to_string(v.int64);
    case Value::Kind::Boolean:
      return v.boolean ? "true" : "false";
    case Value::Kind::Double:
      return "dbl " + numberText(v.number);
    case Value::Kind::String:
      return "str " + v.string.utf8() + " [" + hexOf(v.string.bytes()) + "]";
    case Value::Kind::Object: {
      std::string kind = h.classOf(v.object);
      if (h.isFolderItem(v.object)) return "item " + h.pathOf(v.object);
      if (kind == "memoryblock") {
        const uint8_t* b = h.blockBytes(v.object);
        return "block " + hexOf(std::string(reinterpret_cast<const char*>(b),
                                            static_cast<size_t>(h.blockSize(v.object))));
      }
      return "object " + kind;
    }
  }
  return "?";
}

// Text of a name decoded to UTF-8 alone, so that a name recorded from the UTF-16 search and the
// same name from the 8-bit search read alike. The 8-bit search gives the system code page's
// bytes, which the plug-in marks Windows Latin-1: so they are under Wine, while natively the
// system code page is UTF-8, and the bytes are taken as such.
inline std::string showText(const Value& v) {
  if (v.isNil()) return "nil";
  if (!qvktest::onWindows() && v.string.encoding() == host::kEncodingWindowsLatin1)
    return "str " + v.string.bytes();
  return "str " + v.string.utf8();
}

// ---- The record of answers -------------------------------------------------------------------

class Answers {
 public:
  bool learning = true;             // a clean run: every answer is stored as the expected one
  std::vector<std::string> faults;  // answers a failure run gave that it must not give
  std::string scenario;             // put before every step name

  // The clean answer, or `failure`.
  void expect(const std::string& name, const std::string& got, const std::string& failure) {
    std::string step = scenario + name;
    if (learning) {
      expected_[step] = got;
      return;
    }
    auto it = expected_.find(step);
    if (it == expected_.end())
      faults.push_back(step + ": reached only under the failure, answered " + got);
    else if (got != it->second && got != failure)
      faults.push_back(step + ": " + got + " (clean run " + it->second + ", failure " + failure +
                       ")");
  }
  // A partial figure: from 0 up to the clean one.
  void atMost(const std::string& name, double got) {
    std::string step = scenario + name;
    if (learning) {
      expected_[step] = numberText(got);
      return;
    }
    auto it = expected_.find(step);
    double clean = it == expected_.end() ? 0 : std::stod(it->second);
    if (!(got >= 0 && got <= clean))
      faults.push_back(step + ": " + numberText(got) + " beyond the clean run's " +
                       (it == expected_.end() ? "(none)" : it->second));
  }
  // A rule that holds in every run.
  void require(const std::string& name, bool holds, const std::string& what) {
    if (!holds) faults.push_back(scenario + name + ": " + what);
  }
  std::string report() const {
    std::string out;
    for (const std::string& f : faults) out += f + "\n";
    return out;
  }
  size_t learned() const { return expected_.size(); }

 private:
  std::map<std::string, std::string> expected_;
};

// ---- The fixture on disk -------------------------------------------------------------------

// Files and folders the scenarios work on, made once for a test.
struct Fixture {
  qvktest::TempDir dir;
  std::string readFile, writeFile, tree, list, facts;
  static constexpr const char* kReadBytes =
      "\x05hello\x00\x00\x01\x02\xff\xfe\x80\x00\x00\x00"
      "0123456789abcdefghijklmnopqrstuvwxyz";
  static constexpr size_t kReadLength = 50;

  Fixture() {
    using qvktest::join;
    readFile = dir / "read.bin";
    writeFile = dir / "write.bin";
    tree = dir / "tree";
    list = dir / "list";
    facts = dir / "facts.bin";
    qvktest::writeFile(readFile, std::string(kReadBytes, kReadLength));
    qvktest::makeDir(join(tree, "sub/deep"));
    qvktest::makeDir(join(tree, ".hidden"));
    qvktest::writeFile(join(tree, "a.txt"), std::string(10, 'a'));
    qvktest::writeFile(join(tree, ".h"), std::string(3, 'h'));
    qvktest::writeFile(join(tree, "sub/b.txt"), std::string(20, 'b'));
    qvktest::writeFile(join(tree, "sub/deep/c.txt"), std::string(30, 'c'));
    qvktest::writeFile(join(tree, ".hidden/d.txt"), std::string(40, 'd'));
    qvktest::makeDir(join(list, "folder"));
    qvktest::writeFile(join(list, "plain.txt"), std::string(7, 'p'));
    qvktest::writeFile(join(list, ".dot"), std::string(2, 'd'));
    qvktest::writeFile(join(list, "caf\xc3\xa9.txt"), std::string(5, 'e'));  // café.txt
    qvktest::writeFile(facts, std::string(1234, 'f'));
  }
};

// ---- The scenarios ---------------------------------------------------------------------------

struct HostCode {
  host::Host& h;
  Answers& a;
  const Fixture& f;

  Value call(const ObjectRef& self, const std::string& member, std::vector<Value> args = {}) {
    return h.call(self, member, std::move(args));
  }
  std::string get(const ObjectRef& self, const std::string& property) {
    return show(h, h.get(self, property));
  }
  ObjectRef item(const std::string& path) { return h.folderItem(path); }
  Value text(const std::string& bytes) { return Value(h.newString(bytes, host::kEncodingUnknown)); }
};

// The read-only stream: each read from a position set just before it, so that one step's
// failure does not move the next.
inline void StreamReadScenario(HostCode& r) {
  ObjectRef s = r.call(r.item(r.f.readFile), "OpenAsMegafileQVK", {false}).object;
  r.a.expect("open for reading", s ? "stream" : "nil", "nil");
  if (!s) return;
  r.a.expect("Length", r.get(s, "Length"), "dbl 0");
  r.a.expect("EOF at 0", r.get(s, "EOF"), "true");
  r.a.expect("CanWrite", r.get(s, "CanWrite"), "false");
  struct Read {
    double position;
    const char* member;
    int count;  // argument, or -1 for none
    const char* failure;
  };
  static const Read kReads[] = {
      {0, "ReadPString", -1, "nil"},  {6, "ReadByte", -1, "int 0"},  {8, "ReadShort", -1, "int 0"},
      {10, "ReadShort", -1, "int 0"}, {12, "ReadLong", -1, "int 0"}, {16, "Read", 10, "nil"},
      {20, "ReadBlock", 12, "nil"},   {45, "Read", 10, "nil"},       {48, "ReadLong", -1, "int 0"},
      {60, "Read", 4, "nil"},         {1, "Read", 5000, "nil"},      {0, "ReadBlock", 0, "nil"},
  };
  for (const Read& read : kReads) {
    r.h.set(s, "Position", Value(read.position));
    std::vector<Value> args;
    if (read.count >= 0) args.push_back(Value(read.count));
    std::string step = std::string(read.member) + " at " + numberText(read.position);
    r.a.expect(step, show(r.h, r.call(s, read.member, std::move(args))), read.failure);
  }
  r.h.set(s, "LittleEndian", Value(true));
  r.h.set(s, "Position", Value(8.0));
  r.a.expect("little-endian ReadShort", show(r.h, r.call(s, "ReadShort")), "int 0");
  r.h.set(s, "Position", Value(5.0));
  r.h.set(s, "Position", Value(-1.0));
  r.a.expect("Position after a refused move", r.get(s, "Position"), "dbl 0");
  r.h.set(s, "Position", Value(50.0));
  r.a.expect("EOF at the end", r.get(s, "EOF"), "true");
  r.call(s, "Write", {r.text("refused")});
  r.h.set(s, "Length", Value(3.0));
  r.a.expect("Length after refused writes", r.get(s, "Length"), "dbl 0");
  r.call(s, "Close");
  r.a.expect("Length after Close", r.get(s, "Length"), "dbl 0");
}

// A created stream: every write form, a resize up and down, then Close; the file's bytes are
// read back by the test. A failure may lose the stream (no file, or an empty one) but never
// leaves other bytes than those written. `cascades` is true when the failure may have hit a
// write or a move, whose loss the plug-in does not report.
inline void StreamWriteScenario(HostCode& r, bool cascades) {
  qvktest::removeAll(r.f.writeFile);
  ObjectRef s = r.call(r.item(r.f.writeFile), "CreateMegafileQVK", {Value(), Value()}).object;
  bool created = static_cast<bool>(s);
  r.a.expect("create", created ? "stream" : "nil", "nil");
  if (s) {
    r.a.expect("CanWrite", r.get(s, "CanWrite"), "false");
    r.call(s, "WriteLong", {258});
    r.h.set(s, "LittleEndian", Value(true));
    r.call(s, "WriteShort", {-2});
    r.call(s, "WriteByte", {300});
    r.call(s, "Write", {r.text("hello")});
    r.call(s, "WritePString", {r.text("pstr")});
    ObjectRef block = r.h.newMemoryBlock(4);
    std::memcpy(r.h.blockBytes(block), "ABCD", 4);
    r.call(s, "WriteBlock", {Value(block), Value(4)});
    r.h.set(s, "Length", Value(40.5));
    r.h.set(s, "Position", Value(2.0));
    r.call(s, "WriteByte", {7});
    r.h.set(s, "Length", Value(30.0));
    r.h.set(s, "Length", Value(std::nan("")));
    r.a.expect("Length", r.get(s, "Length"), "dbl 0");
    r.a.expect("Position", r.get(s, "Position"), "dbl 0");
    r.a.expect("EOF", r.get(s, "EOF"), "true");
    r.call(s, "Close");
    r.call(s, "Close");
  }
  s.reset();
  std::string bytes = qvktest::readFile(r.f.writeFile);
  if (cascades) return;
  std::string written = std::string("\x00\x00\x07\x02\xfe\xff\x2c", 7) + "hello\x04pstrABCD";
  written.resize(30, '\0');
  if (created)
    r.a.require("file bytes", bytes == written, "the file holds " + hexOf(bytes));
  else
    r.a.require("file bytes", bytes.empty(), "a lost stream left " + hexOf(bytes));
}

// The figures of a DirectorySizeQVK: each no more than a clean run's, and the derived ones
// derived from them.
inline void DirectoryFigures(HostCode& r, const ObjectRef& d, const std::string& run,
                             bool answered) {
  auto number = [&](const char* p) { return r.h.get(d, p).asDouble(); };
  for (const char* p : {"FilesCount", "FolderCount", "HiddenFilesCount", "VisibleFolderCount",
                        "LogicalDataForkSize", "HiddenLogicalDataForkSize"})
    r.a.atMost(run + " " + p, number(p));
  r.a.require(run, number("ItemCount") == number("FilesCount") + number("FolderCount"),
              "ItemCount is not FilesCount + FolderCount");
  r.a.require(run, number("LogicalTotalSize") == number("LogicalDataForkSize"),
              "LogicalTotalSize is not LogicalDataForkSize");
  r.a.require(run, number("PhysicalResourceForkSize") == 0, "a resource fork size");
  double physical = number("PhysicalDataForkSize");
  r.a.require(run, physical == (answered ? number("LogicalDataForkSize") : 0),
              "PhysicalDataForkSize " + numberText(physical) + " after answering " +
                  (answered ? "true" : "false"));
}

// A measurement through the folderitem method, and Update on an object host code made, with a
// yield at every folder opened during which host code reads the progress.
inline void DirectorySizeScenario(HostCode& r) {
  ObjectRef d = r.call(r.item(r.f.tree), "CalculateDirectorySizeQVK", {true, 0}).object;
  r.a.expect("CalculateDirectorySizeQVK", d ? "object" : "nil", "nil");
  if (d) DirectoryFigures(r, d, "calculated", true);
  d.reset();

  ObjectRef o = r.h.newInstance("DirectorySizeQVK");
  int yields = 0;
  r.h.onYield([&] {
    ++yields;
    r.h.get(o, "VisibleFilesCount");
  });
  Value updated = r.call(o, "Update", {Value(r.item(r.f.tree)), true, 1});
  r.h.onYield(nullptr);
  r.a.expect("Update", show(r.h, updated), "false");
  DirectoryFigures(r, o, "updated", updated.asBoolean());
  r.a.atMost("yields", yields);
  r.a.expect("Directory", r.get(o, "Directory"), "nil");
  r.call(o, "Close");
  r.a.expect("Directory after Close", r.get(o, "Directory"), "nil");
  r.a.expect("Update of nil", show(r.h, r.call(o, "Update", {Value(), false, 0})), "false");
}

// A snapshot of a folder, every entry read, an item for each, and Close.
inline void FileListScenario(HostCode& r) {
  ObjectRef l = r.h.newInstance("FileListQVK", {Value(r.item(r.f.list))});
  int count = r.h.get(l, "Count").asInteger();
  r.a.atMost("Count", count);
  for (int i = 0; i < count; ++i) {
    std::string at = qvktest::numbered(" ", i);
    r.a.expect("Name" + at, showText(r.call(l, "Name", {i})), "nil");
    r.a.expect("DisplayName" + at, showText(r.call(l, "DisplayName", {i})), "nil");
    static const std::pair<const char*, const char*> kMembers[] = {
        {"Visible", "false"},
        {"Directory", "false"},
        {"LogicalDataLength", "dbl 0"},
        {"PhysicalDataLength", "dbl 0"},
        {"PhysicalResourceLength", "dbl 0"},
        {"ModificationDate", "dbl 0"},
        {"CreationDate", "dbl 0"},
        {"Type", "nil"},
        {"FSRef", "nil"}};
    for (const auto& [member, failure] : kMembers)
      r.a.expect(member + at, show(r.h, r.call(l, member, {i})), failure);
    r.a.expect("Item" + at, show(r.h, r.call(l, "Item", {i})), "nil");
  }
  r.a.expect("Name beyond", show(r.h, r.call(l, "Name", {count})), "nil");
  r.a.expect("Folder", r.get(l, "Folder").substr(0, 4), "nil");
  r.call(l, "Close");
  r.call(l, "Close");
}

// Every file-facts method on one file, and on a missing one.
inline void FileFactsScenario(HostCode& r) {
  ObjectRef f = r.item(r.f.facts);
  ObjectRef missing = r.item(r.f.dir / "missing.bin");
  for (const char* m :
       {"PhysicalFileDataLengthQVK", "LogicalFileDataLengthQVK", "PhysicalFileResLengthQVK",
        "LogicalFileResLengthQVK", "PhysicalFileTotalLengthQVK", "LogicalFileTotalLengthQVK",
        "CompressedFileLengthQVK"}) {
    r.a.expect(m, show(r.h, r.call(f, m)), "dbl 0");
    r.a.expect(std::string(m) + " missing", show(r.h, r.call(missing, m)), "dbl 0");
  }
  for (const char* m : {"IsCompressedFileQVK", "IsEncryptedFileQVK"})
    r.a.expect(m, show(r.h, r.call(f, m)), "false");
  r.call(f, "DeleteResourceForkQVK");
  r.call(f, "DeleteDataForkQVK");
  r.a.expect("after the fork deletions", show(r.h, r.call(f, "LogicalFileDataLengthQVK")), "dbl 0");
}

struct Scenario {
  const char* name;
  std::function<void(HostCode&, bool cascades)> run;
};

inline const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> all = {
      {"StreamRead", [](HostCode& r, bool) { StreamReadScenario(r); }},
      {"StreamWrite", StreamWriteScenario},
      {"DirectorySize", [](HostCode& r, bool) { DirectorySizeScenario(r); }},
      {"FileList", [](HostCode& r, bool) { FileListScenario(r); }},
      {"FileFacts", [](HostCode& r, bool) { FileFactsScenario(r); }},
  };
  return all;
}

// A clock for the walk's yields: each reading is 100 ms after the one before, so every folder
// opened is due a yield, the same in every run.
inline DWORD gSteppingClock = 0;
inline DWORD WINAPI SteppingClock() { return gSteppingClock += 100; }

}  // namespace qvkrel
