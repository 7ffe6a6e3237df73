// The byte forms a MegafileQVK writes and reads: integers in both byte orders, raw and
// length-prefixed strings, and memory blocks.
#include <algorithm>
#include <string_view>

#include "tests/reliability/stream_operations.h"
#include "tests/stream/stream_fixture.h"

namespace qvktest {
namespace {

using host::Value;
using qvkstream::kNumberForms;
using qvkstream::NumberForm;

// Whether `cases` hold a case of `member` in that byte order: every number form of the list
// needs them, so that a form added to the list without its cases fails here.
template <class Case, size_t n>
bool HasCase(const Case (&cases)[n], const char* member, bool little) {
  return std::any_of(cases, cases + n, [&](const Case& c) {
    return std::string_view(c.method) == member && c.little == little;
  });
}

struct IntegerWrite {
  const char* method;
  int32_t value;
  bool little;
  std::string bytes;  // what lands in the file
};

TEST_F(StreamTest, IntegerWritesGiveTheExactBytesInEitherOrder) {
  const IntegerWrite cases[] = {
      {"WriteLong", 258, false, "\x00\x00\x01\x02"s},
      {"WriteLong", 258, true, "\x02\x01\x00\x00"s},
      {"WriteLong", -2147483647 - 1, false, "\x80\x00\x00\x00"s},
      {"WriteLong", -2, true, "\xFE\xFF\xFF\xFF"s},
      {"WriteShort", -2, false, "\xFF\xFE"s},
      {"WriteShort", -2, true, "\xFE\xFF"s},
      {"WriteShort", 65535, false, "\xFF\xFF"s},
      {"WriteShort", 0x12345, false, "\x23\x45"s},  // the low 16 bits
      {"WriteShort", 0x12345, true, "\x45\x23"s},
      {"WriteByte", 300, false, "\x2C"s},
      {"WriteByte", -1, true, "\xFF"s},
  };
  for (const IntegerWrite& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.value) +
                 (c.little ? " little" : " big"));
    host::ObjectRef s = create(file());
    ASSERT_TRUE(s);
    setFlag(s, "LittleEndian", c.little);
    h().call(s, c.method, {Value(c.value)});
    EXPECT_EQ(number(s, "Position"), static_cast<double>(c.bytes.size()));
    h().call(s, "Close");
    EXPECT_EQ(readFile(file()), c.bytes);
  }
  for (const NumberForm& form : kNumberForms)
    for (bool little : {false, true})
      EXPECT_TRUE(HasCase(cases, form.write, little))
          << "no case of " << form.write << (little ? ", little-endian" : ", big-endian");
  for (const IntegerWrite& c : cases)  // each writes its form's width
    for (const NumberForm& form : kNumberForms)
      if (form.write == std::string_view(c.method)) {
        EXPECT_EQ(c.bytes.size(), static_cast<size_t>(form.width)) << c.method;
      }
}

struct IntegerRead {
  std::string bytes;  // the file
  const char* method;
  bool little;
  int32_t answer;
  double positionAfter;
};

TEST_F(StreamTest, IntegerReadsAnswerTheValueOrZeroWhenTooFewBytesRemain) {
  const IntegerRead cases[] = {
      {"\x00\x00\x01\x02"s, "ReadLong", false, 258, 4},
      {"\x02\x01\x00\x00"s, "ReadLong", true, 258, 4},
      {"\x80\x00\x00\x00"s, "ReadLong", false, -2147483647 - 1, 4},
      {"\xFF\xFF\xFF\x7F"s, "ReadLong", true, 2147483647, 4},
      {"\xFF\xFE"s, "ReadShort", false, -2, 2},
      {"\xFF\xFE"s, "ReadShort", true, -257, 2},
      {"\x80\x00"s, "ReadShort", false, -32768, 2},
      {"\x7F\xFF"s, "ReadShort", false, 32767, 2},
      {"\xFF\xFF"s, "ReadShort", true, -1, 2},
      {"\xFF"s, "ReadByte", false, 255, 1},
      {"\x2C\x01"s, "ReadByte", true, 44, 1},
      // Cut short by the end: 0, and the bytes that came stay consumed.
      {"\x01"s, "ReadShort", false, 0, 1},
      {"\x01\x02\x03"s, "ReadLong", true, 0, 3},
      {""s, "ReadByte", false, 0, 0},
  };
  for (const IntegerRead& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.little ? " little" : " big") + " of " +
                 std::to_string(c.bytes.size()) + " bytes");
    host::ObjectRef s = withBytes(c.bytes, false);
    ASSERT_TRUE(s);
    setFlag(s, "LittleEndian", c.little);
    EXPECT_EQ(integer(s, c.method), c.answer);
    EXPECT_EQ(number(s, "Position"), c.positionAfter);
    EXPECT_EQ(flag(s, "EOF"), c.positionAfter == static_cast<double>(c.bytes.size()));
  }
  for (const NumberForm& form : kNumberForms)
    for (bool little : {false, true})
      EXPECT_TRUE(HasCase(cases, form.read, little))
          << "no case of " << form.read << (little ? ", little-endian" : ", big-endian");
}

TEST_F(StreamTest, ByteOrderIsReadAtEachCall) {
  host::ObjectRef s = create(file());
  h().call(s, "WriteShort", {Value(258)});
  setFlag(s, "LittleEndian", true);
  EXPECT_TRUE(flag(s, "LittleEndian"));
  h().call(s, "WriteShort", {Value(258)});
  h().call(s, "WriteLong", {Value(258)});
  setFlag(s, "LittleEndian", false);
  h().call(s, "WriteLong", {Value(258)});

  setNumber(s, "Position", 0);
  EXPECT_EQ(integer(s, "ReadShort"), 258);
  EXPECT_EQ(integer(s, "ReadShort"), 513);  // 02 01 read most significant first
  setFlag(s, "LittleEndian", true);
  EXPECT_EQ(integer(s, "ReadLong"), 258);
  EXPECT_EQ(integer(s, "ReadLong"), 0x02010000);
  h().call(s, "Close");
  EXPECT_EQ(readFile(file()), "\x01\x02\x02\x01\x02\x01\x00\x00\x00\x00\x01\x02"s);
}

struct PStringRead {
  std::string bytes;
  std::string answer;  // "<nil>" for nil
  double positionAfter;
};

TEST_F(StreamTest, ReadPStringTakesTheLengthByteThenAtMostThatManyBytes) {
  const PStringRead cases[] = {
      {"\x05"
       "ab"s,
       "ab", 3},  // cut short by the end: the bytes there are
      {"\x02"
       "abc"s,
       "ab", 3},  // no more than the length byte says
      {"\x00"
       "ab"s,
       "<nil>", 1},           // a zero length: nil, the byte consumed
      {"\x03"s, "<nil>", 1},  // no text at all: nil, the byte consumed
      {""s, "<nil>", 0},
      {"\xFF"s + std::string(255, 'x') + "tail", std::string(255, 'x'), 256},
  };
  for (const PStringRead& c : cases) {
    SCOPED_TRACE("file of " + std::to_string(c.bytes.size()) + " bytes");
    host::ObjectRef s = withBytes(c.bytes, false);
    ASSERT_TRUE(s);
    Value v = h().call(s, "ReadPString");
    EXPECT_EQ(bytesOf(v), c.answer);
    if (!v.isNil()) {
      EXPECT_EQ(v.string.encoding(), host::kEncodingUnknown);
    }
    EXPECT_EQ(number(s, "Position"), c.positionAfter);
  }
}

TEST_F(StreamTest, WritePStringRoundTripsUpTo255BytesAndWritesNothingForNil) {
  std::string every;
  for (int i = 255; i >= 1; --i) every += static_cast<char>(i);
  const std::string texts[] = {"a", "\x00\xFF\x00"s, std::string(200, 'q'), every};
  for (const std::string& t : texts) {
    SCOPED_TRACE("text of " + std::to_string(t.size()) + " bytes");
    host::ObjectRef s = create(file());
    h().call(s, "WritePString", {text(t)});
    EXPECT_EQ(number(s, "Position"), t.size() + 1.0);
    setNumber(s, "Position", 0);
    EXPECT_EQ(bytesOf(h().call(s, "ReadPString")), t);
    h().call(s, "Close");
    EXPECT_EQ(readFile(file()), std::string(1, static_cast<char>(t.size())) + t);
  }

  host::ObjectRef s = create(file());
  h().call(s, "WritePString", {Value()});
  EXPECT_EQ(number(s, "Length"), 0);
  EXPECT_EQ(number(s, "Position"), 0);

  // A string of no bytes that is not nil, as a host may hand one: its length byte alone.
  h().call(s, "WritePString", {Value(h().newString(""))});
  EXPECT_EQ(number(s, "Position"), 1);
  h().call(s, "Close");
  EXPECT_EQ(readFile(file()), "\x00"s);
}

// A string record that says other than its storage holds, as a host that errs may hand one
// over: neither Write nor WritePString reads a byte beyond the text the record claims. Write
// writes the bytes it claims, and makes no call for none; WritePString a length byte that the
// text holds, and that text.
TEST_F(StreamTest, AStringWhoseRecordSaysOtherwiseWritesNoByteBeyondItsText) {
  struct Case {
    const char* what;
    host::RecordForm form;     // of the text "abc"
    std::string write;         // what Write writes
    std::string writePString;  // what WritePString writes
  } cases[] = {
      {"a record without storage", {.storage = false, .length = {}}, "", "\x00"s},
      {"a length byte larger than the text",
       {.lengthByte = 9, .length = {}},
       "abc",
       "\x03"s + "abc"},
      {"a record that claims less than no text", {.length = -1}, "", "\x00"s},
      {"a record that claims one byte", {.length = 1}, "a", "\x01"s + "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* member : {"Write", "WritePString"}) {
      host::ObjectRef s = create(file());
      bool raw = std::string(member) == "Write";
      platform().resetCounts();
      h().call(s, member, {Value(h().newMisrecordedString("abc", c.form))});
      EXPECT_EQ(platform().calls(host::Call::WriteFile), raw && c.write.empty() ? 0 : 1) << member;
      h().call(s, "Close");
      EXPECT_EQ(readFile(file()), raw ? c.write : c.writePString) << member;
    }
  }
}

TEST_F(StreamTest, WritePStringOfALongTextWritesTheHostsLengthByteAndNoMore) {
  std::string t;
  for (int i = 0; i < 300; ++i) t += static_cast<char>('a' + i % 26);
  host::ObjectRef s = create(file());
  h().call(s, "WritePString", {text(t)});
  h().call(s, "Close");
  std::string written = readFile(file());
  ASSERT_FALSE(written.empty());
  size_t length = static_cast<unsigned char>(written[0]);
  EXPECT_EQ(written.size(), length + 1);
  EXPECT_EQ(written.substr(1), t.substr(0, length));
}

TEST_F(StreamTest, WriteAndReadMoveTheBytesAsTheyStand) {
  struct Case {
    std::string bytes;
    uint32_t encoding;
  } cases[] = {
      {"plain", host::kEncodingUnknown},
      {"\xC3\xA9t\xC3\xA9"s, host::kEncodingUTF8},  // no change of encoding
      {"a\x00"
       "b\x00"s,
       host::kEncodingUTF16},  // embedded zero bytes
      {"\xE9t\xE9"s, host::kEncodingWindowsLatin1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    host::ObjectRef s = create(file());
    h().call(s, "Write", {text(c.bytes, c.encoding)});
    h().call(s, "Write", {Value()});                   // nil: nothing
    h().call(s, "Write", {Value(h().newString(""))});  // no bytes, not nil: nothing
    EXPECT_EQ(number(s, "Position"), static_cast<double>(c.bytes.size()));
    setNumber(s, "Position", 0);
    Value v = h().call(s, "Read", {Value(1000)});
    EXPECT_EQ(bytesOf(v), c.bytes);
    if (!v.isNil()) {
      EXPECT_EQ(v.string.encoding(), host::kEncodingUnknown);
    }
    h().call(s, "Close");
    EXPECT_EQ(readFile(file()), c.bytes);
  }
}

struct ReadCount {
  double position;
  int32_t count;
  std::string answer;  // "<nil>" for nil
  bool eofAfter;
};

TEST_F(StreamTest, ReadAndReadBlockAnswerExactlyTheBytesThatCame) {
  const ReadCount cases[] = {
      {0, 0, "<nil>", false},  {0, -1, "<nil>", false}, {0, 4, "0123", false},
      {7, 3, "789", true},     {7, 10, "789", true},    {0, 10, "0123456789", true},
      {10, 10, "<nil>", true}, {12, 1, "<nil>", false},
  };
  host::ObjectRef s = withBytes("0123456789", false);
  ASSERT_TRUE(s);
  for (const ReadCount& c : cases) {
    SCOPED_TRACE("at " + std::to_string(c.position) + " count " + std::to_string(c.count));
    const double consumed = c.answer == "<nil>" ? 0 : static_cast<double>(c.answer.size());

    setNumber(s, "Position", c.position);
    EXPECT_EQ(bytesOf(h().call(s, "Read", {Value(c.count)})), c.answer);
    EXPECT_EQ(number(s, "Position"), c.position + consumed);
    EXPECT_EQ(flag(s, "EOF"), c.eofAfter);

    setNumber(s, "Position", c.position);
    Value block = h().call(s, "ReadBlock", {Value(c.count)});
    if (c.answer == "<nil>") {
      EXPECT_TRUE(block.isNil());
    } else {
      ASSERT_FALSE(block.isNil());
      EXPECT_EQ(h().classOf(block.object), "memoryblock");
      ASSERT_EQ(h().blockSize(block.object), static_cast<int32_t>(c.answer.size()));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(h().blockBytes(block.object)), c.answer.size()),
                c.answer);
    }
    EXPECT_EQ(number(s, "Position"), c.position + consumed);
  }
}

TEST_F(StreamTest, WriteBlockWritesTheFirstCountBytesOfTheBlock) {
  struct Case {
    int32_t count;
    std::string written;
  } cases[] = {{5, "ABCDE"}, {8, "ABCDEFGH"}, {1, "A"}, {0, ""}, {-3, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count));
    host::ObjectRef block = h().newMemoryBlock(8);
    memcpy(h().blockBytes(block), "ABCDEFGH", 8);
    host::ObjectRef s = create(file());
    h().call(s, "WriteBlock", {Value(block), Value(c.count)});
    h().call(s, "WriteBlock", {Value(), Value(4)});  // nil: nothing
    h().call(s, "Close");
    EXPECT_EQ(readFile(file()), c.written);
  }
  EXPECT_TRUE(h().problems().empty());  // no guard byte touched
}

}  // namespace
}  // namespace qvktest
