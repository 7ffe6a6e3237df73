// Position, Length and EOF of a MegafileQVK, files past 4 GiB, the stream without a file,
// the read-only stream, the flag properties, and the system calls each member makes.
#include "tests/reliability/stream_operations.h"
#include "tests/stream/stream_fixture.h"

namespace qvktest {
namespace {

using host::Value;

TEST_F(StreamTest, ANewEmptyFileIsAtItsEnd) {
  host::ObjectRef s = create(file());
  ASSERT_TRUE(s);
  EXPECT_EQ(number(s, "Length"), 0);
  EXPECT_EQ(number(s, "Position"), 0);
  EXPECT_TRUE(flag(s, "EOF"));
}

TEST_F(StreamTest, PositionTruncatesTowardZeroAndRefusesWhatHasNoValidTarget) {
  struct Case {
    double value;
    double position;  // from position 3 of a 10-byte file
  } cases[] = {
      {5.9, 5},
      {-0.5, 0},
      {0.999, 0},
      {-1, 3},
      {-1.7, 3},
      {kNaN, 3},
      {kInfinity, 3},
      {-kInfinity, 3},
      {1e19, 3},
      {-1e19, 3},
      {9223372036854775808.0, 3},
      {10, 10},
      {25.5, 25},
  };
  host::ObjectRef s = withBytes("0123456789");
  ASSERT_TRUE(s);
  for (const Case& c : cases) {
    SCOPED_TRACE("Position = " + std::to_string(c.value));
    setNumber(s, "Position", 3);
    setNumber(s, "Position", c.value);
    EXPECT_EQ(number(s, "Position"), c.position);
    EXPECT_EQ(number(s, "Length"), 10);  // a position beyond the end is no resize
    EXPECT_EQ(flag(s, "EOF"), c.position == 10);
  }
  s.reset();
  EXPECT_EQ(readFile(file()), "0123456789");
}

TEST_F(StreamTest, WritingBeyondTheEndExtendsTheFileWithZeros) {
  host::ObjectRef s = withBytes("ab");
  setNumber(s, "Position", 5);
  h().call(s, "WriteByte", {Value(0x7A)});
  EXPECT_EQ(number(s, "Length"), 6);
  EXPECT_TRUE(flag(s, "EOF"));
  h().call(s, "Close");
  EXPECT_EQ(readFile(file()), "ab\0\0\0z"s);
}

TEST_F(StreamTest, LengthCutsOrExtendsTheFileAndKeepsThePosition) {
  struct Case {
    double position;
    double length;
    std::string after;
    bool eofAfter;
  } cases[] = {
      {10, 3, "012", false},  // the position stays beyond the new end
      {2, 3, "012", false},  {3, 3.7, "012", true}, {4, 12, "0123456789\0\0"s, false},
      {1, -0.5, "", false},  // truncates to 0
      {0, 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Length = " + std::to_string(c.length) + " at " + std::to_string(c.position));
    host::ObjectRef s = withBytes("0123456789");
    setNumber(s, "Position", c.position);
    setNumber(s, "Length", c.length);
    EXPECT_EQ(number(s, "Length"), static_cast<double>(c.after.size()));
    EXPECT_EQ(number(s, "Position"), c.position);
    EXPECT_EQ(flag(s, "EOF"), c.eofAfter);
    h().call(s, "Close");
    EXPECT_EQ(readFile(file()), c.after);
  }
}

TEST_F(StreamTest, LengthWithNoValidTargetLeavesFileAndPositionAsTheyWere) {
  const double values[] = {-1, -1.7, -4096, kNaN, kInfinity, -kInfinity, 1e19, -1e19};
  host::ObjectRef s = withBytes("0123456789");
  for (double v : values) {
    SCOPED_TRACE("Length = " + std::to_string(v));
    setNumber(s, "Position", 4);
    platform().resetCounts();
    setNumber(s, "Length", v);
    EXPECT_EQ(platform().calls(host::Call::SetEndOfFile), 0);
    EXPECT_EQ(number(s, "Length"), 10);
    EXPECT_EQ(number(s, "Position"), 4);
  }
  h().call(s, "Close");
  EXPECT_EQ(readFile(file()), "0123456789");
}

TEST_F(StreamTest, LengthLeavesTheFileWhole_WhenTheMoveToTheNewEndFails) {
  host::ObjectRef s = withBytes("0123456789");
  setNumber(s, "Position", 4);
  platform().fail(host::Call::SetFilePointer, 2, 87);  // the move after the query
  setNumber(s, "Length", 8);
  platform().clear();
  EXPECT_EQ(number(s, "Length"), 10);  // not cut at the old position
  EXPECT_EQ(number(s, "Position"), 4);
}

TEST_F(StreamTest, PastFourGiBEveryPositionAndLengthIsExact) {
  host::ObjectRef s = create(file());
  ASSERT_TRUE(s);
  setNumber(s, "Position", 7);
  setNumber(s, "Length", k4GiB + 10);
  EXPECT_EQ(number(s, "Length"), k4GiB + 10);
  EXPECT_EQ(number(s, "Position"), 7);
  EXPECT_EQ(fileSize(file()), 4294967306u);

  setNumber(s, "Position", k4GiB + 5);
  EXPECT_EQ(number(s, "Position"), k4GiB + 5);
  h().call(s, "WriteLong", {Value(0x01020304)});
  EXPECT_EQ(number(s, "Position"), k4GiB + 9);
  h().call(s, "Write", {text("xyz")});  // past the old end by 2
  EXPECT_EQ(number(s, "Length"), k4GiB + 12);
  EXPECT_TRUE(flag(s, "EOF"));

  setNumber(s, "Position", k4GiB + 5);
  EXPECT_EQ(integer(s, "ReadLong"), 0x01020304);
  EXPECT_EQ(bytesOf(h().call(s, "Read", {Value(100)})), "xyz");
  EXPECT_TRUE(flag(s, "EOF"));

  setNumber(s, "Position", 2 * k4GiB + 3);  // beyond the end, in the next high half
  EXPECT_EQ(number(s, "Position"), 2 * k4GiB + 3);
  EXPECT_FALSE(flag(s, "EOF"));

  setNumber(s, "Length", 100);  // back below 4 GiB, the position stays
  EXPECT_EQ(number(s, "Length"), 100);
  EXPECT_EQ(number(s, "Position"), 2 * k4GiB + 3);
}

TEST_F(StreamTest, ALowHalfWithAllBitsSetIsAValidAnswer) {
  const double counts[] = {k4GiB - 1, 2 * k4GiB - 1};
  for (double count : counts) {
    SCOPED_TRACE(std::to_string(count));
    host::ObjectRef s = create(file());
    setNumber(s, "Length", count);
    EXPECT_EQ(number(s, "Length"), count);
    EXPECT_EQ(number(s, "Position"), 0);
    setNumber(s, "Position", count);
    EXPECT_EQ(number(s, "Position"), count);
    EXPECT_TRUE(flag(s, "EOF"));
    setNumber(s, "Position", count - 1);
    EXPECT_EQ(integer(s, "ReadByte"), 0);
    EXPECT_EQ(number(s, "Position"), count);
  }
}

TEST_F(StreamTest, ASparseFilePastFourGiBReadsThroughAReadOnlyStream) {
  makeSparseFile(file(), static_cast<uint64_t>(k4GiB) + 16);
  writeAt(file(), static_cast<uint64_t>(k4GiB) + 8,
          "\x01\x02\x03\x04"
          "end!");
  host::ObjectRef s = open(file(), false);
  ASSERT_TRUE(s);
  EXPECT_EQ(number(s, "Length"), k4GiB + 16);
  setNumber(s, "Position", k4GiB + 8);
  setFlag(s, "LittleEndian", true);
  EXPECT_EQ(integer(s, "ReadLong"), 0x04030201);
  EXPECT_FALSE(flag(s, "EOF"));
  EXPECT_EQ(bytesOf(h().call(s, "Read", {Value(100)})), "end!");
  EXPECT_TRUE(flag(s, "EOF"));
}

// Host code that keeps using a stream after Close, or one it made itself: nothing reaches the
// system, reads answer 0 or nil, and the flags keep their values.
void ExpectNoFile(StreamTest& t, const host::ObjectRef& s) {
  host::Host& h = t.h();
  host::Platform& p = t.platform();
  p.resetCounts();
  EXPECT_EQ(h.get(s, "Length").asDouble(), 0);
  EXPECT_EQ(h.get(s, "Position").asDouble(), 0);
  EXPECT_TRUE(h.get(s, "EOF").asBoolean());
  EXPECT_EQ(h.call(s, "ReadByte").asInteger(), 0);
  EXPECT_EQ(h.call(s, "ReadShort").asInteger(), 0);
  EXPECT_EQ(h.call(s, "ReadLong").asInteger(), 0);
  EXPECT_TRUE(h.call(s, "Read", {Value(4)}).isNil());
  EXPECT_TRUE(h.call(s, "ReadBlock", {Value(4)}).isNil());
  EXPECT_TRUE(h.call(s, "ReadPString").isNil());
  h.call(s, "Write", {t.text("abc")});
  h.call(s, "WriteByte", {Value(1)});
  h.call(s, "WritePString", {t.text("abc")});
  h.set(s, "Position", Value(2.0));
  h.set(s, "Length", Value(2.0));
  EXPECT_EQ(h.get(s, "Position").asDouble(), 0);
  h.call(s, "Close");
  EXPECT_EQ(h.call(s, "Allocate", {Value(100.0), Value(0)}).asDouble(), 0);
  using host::Call;
  for (Call call : {Call::ReadFile, Call::WriteFile, Call::SetFilePointer, Call::GetFileSize,
                    Call::SetEndOfFile, Call::CloseHandle, Call::GlobalAlloc})
    EXPECT_EQ(p.calls(call), 0) << host::nameOf(call);
}

TEST_F(StreamTest, AClosedStreamAnswersAsOneWithoutAFile) {
  host::ObjectRef s = withBytes("0123456789");
  ASSERT_TRUE(s);
  setFlag(s, "LittleEndian", true);
  setFlag(s, "NoCache", true);
  setNumber(s, "Position", 4);
  platform().resetCounts();
  h().call(s, "Close");
  EXPECT_EQ(platform().calls(host::Call::CloseHandle), 1);
  EXPECT_EQ(platform().openFiles(), 0);
  ExpectNoFile(*this, s);  // includes a second Close
  EXPECT_TRUE(flag(s, "CanWrite"));
  EXPECT_TRUE(flag(s, "LittleEndian"));
  EXPECT_TRUE(flag(s, "NoCache"));
  s.reset();  // the destructor closes nothing more
  EXPECT_EQ(platform().calls(host::Call::CloseHandle), 0);
  EXPECT_EQ(readFile(file()), "0123456789");
}

TEST_F(StreamTest, AStreamHostCodeCreatesItselfHasNoFile) {
  for (const char* cls : {"MegafileQVK", "ResStreamQVK"}) {
    SCOPED_TRACE(cls);
    host::ObjectRef s = h().newInstance(cls);
    ASSERT_TRUE(s);
    EXPECT_FALSE(flag(s, "CanWrite"));
    EXPECT_FALSE(flag(s, "LittleEndian"));
    EXPECT_FALSE(flag(s, "NoCache"));
    ExpectNoFile(*this, s);
  }
}

TEST_F(StreamTest, TheHostsReleaseClosesTheFile) {
  host::ObjectRef s = withBytes("abc");
  ASSERT_TRUE(s);
  EXPECT_EQ(platform().openFiles(), 1);
  platform().resetCounts();
  s.reset();
  EXPECT_EQ(platform().calls(host::Call::CloseHandle), 1);
  EXPECT_EQ(platform().openFiles(), 0);
}

TEST_F(StreamTest, AReadOnlyStreamRefusesEveryChange) {
  host::ObjectRef s = withBytes("0123456789", false);
  ASSERT_TRUE(s);
  EXPECT_FALSE(flag(s, "CanWrite"));
  host::ObjectRef block = h().newMemoryBlock(4);
  setNumber(s, "Position", 2);
  h().call(s, "Write", {text("abc")});
  h().call(s, "WriteByte", {Value(1)});
  h().call(s, "WriteShort", {Value(1)});
  h().call(s, "WriteLong", {Value(1)});
  h().call(s, "WritePString", {text("abc")});
  h().call(s, "WriteBlock", {Value(block), Value(4)});
  setNumber(s, "Length", 3);
  setNumber(s, "Length", 20);
  EXPECT_EQ(number(s, "Position"), 2);
  EXPECT_EQ(number(s, "Length"), 10);
  EXPECT_EQ(bytesOf(h().call(s, "Read", {Value(3)})), "234");
  s.reset();
  EXPECT_EQ(readFile(file()), "0123456789");
}

TEST_F(StreamTest, FlagsAllocateAndFlushTouchNothing) {
  host::ObjectRef s = withBytes("0123456789");
  setNumber(s, "Position", 3);
  platform().resetCounts();
  setFlag(s, "NoCache", true);
  EXPECT_TRUE(flag(s, "NoCache"));
  setFlag(s, "NoCache", false);
  EXPECT_FALSE(flag(s, "NoCache"));
  setFlag(s, "LittleEndian", true);
  EXPECT_TRUE(flag(s, "LittleEndian"));
  EXPECT_TRUE(flag(s, "CanWrite"));
  h().call(s, "Flush");
  EXPECT_EQ(h().call(s, "Allocate", {Value(1e6), Value(7)}).asDouble(), 0);
  EXPECT_EQ(h().call(s, "Allocate", {Value(-1.0), Value(0)}).asDouble(), 0);
  EXPECT_EQ(calls(), (Calls{0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(number(s, "Position"), 3);
  EXPECT_EQ(number(s, "Length"), 10);
}

TEST_F(StreamTest, EachMemberMakesExactlyItsSystemCalls) {
  struct Case {
    const char* what;
    std::function<void(StreamTest&, const host::ObjectRef&)> run;
    Calls expected;  // ReadFile, WriteFile, SetFilePointer, GetFileSize, SetEndOfFile,
                     // GlobalAlloc, GetLastError
  };
  auto call = [](const char* m, std::vector<Value> args = {}) {
    return [m, args](StreamTest& t, const host::ObjectRef& s) { t.h().call(s, m, args); };
  };
  auto get = [](const char* p) {
    return [p](StreamTest& t, const host::ObjectRef& s) { t.h().get(s, p); };
  };
  auto set = [](const char* p, double v) {
    return [p, v](StreamTest& t, const host::ObjectRef& s) { t.h().set(s, p, Value(v)); };
  };
  std::vector<Case> cases;  // each number form one transfer: the reads first, the writes last
  for (const qvkstream::NumberForm& form : qvkstream::kNumberForms)
    cases.push_back({form.read, call(form.read), {1, 0, 0, 0, 0, 0, 0}});
  cases.insert(
      cases.end(),
      {
          {"Read", call("Read", {Value(6)}), {1, 0, 0, 0, 0, 1, 0}},
          {"ReadBlock", call("ReadBlock", {Value(6)}), {1, 0, 0, 0, 0, 1, 0}},
          {"ReadPString", call("ReadPString"), {2, 0, 0, 0, 0, 0, 0}},
          {"WritePString",
           [](StreamTest& t, const host::ObjectRef& s) {
             t.h().call(s, "WritePString", {t.text("abc")});
           },
           {0, 1, 0, 0, 0, 0, 0}},
          {"Write",
           [](StreamTest& t, const host::ObjectRef& s) { t.h().call(s, "Write", {t.text("abc")}); },
           {0, 1, 0, 0, 0, 0, 0}},
          {"WriteBlock",
           [](StreamTest& t, const host::ObjectRef& s) {
             host::ObjectRef block = t.h().newMemoryBlock(4);
             t.h().call(s, "WriteBlock", {Value(block), Value(4)});
           },
           {0, 1, 0, 0, 0, 0, 0}},
          {"Length", get("Length"), {0, 0, 0, 1, 0, 0, 0}},
          {"Position", get("Position"), {0, 0, 1, 0, 0, 0, 0}},
          {"EOF", get("EOF"), {0, 0, 1, 1, 0, 0, 0}},
          {"Position =", set("Position", 2 * k4GiB + 1), {0, 0, 1, 0, 0, 0, 0}},
          {"Length =", set("Length", 12), {0, 0, 3, 0, 1, 0, 0}},
          {"LittleEndian", get("LittleEndian"), {0, 0, 0, 0, 0, 0, 0}},
          {"Flush", call("Flush"), {0, 0, 0, 0, 0, 0, 0}},
      });
  for (const qvkstream::NumberForm& form : qvkstream::kNumberForms)
    cases.push_back({form.write, call(form.write, {Value(1)}), {0, 1, 0, 0, 0, 0, 0}});
  host::ObjectRef s = withBytes(
      "\x03"
      "abcdefghij"s);
  ASSERT_TRUE(s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setNumber(s, "Position", 0);
    platform().resetCounts();
    c.run(*this, s);
    EXPECT_EQ(calls(), c.expected);
  }
}

}  // namespace
}  // namespace qvktest
