// qvk dump: values read at a position with the stream's readers.
#include <algorithm>
#include <cinttypes>

#include "tools/qvk/command.h"

namespace qvk_tool {

namespace {

// The offset to start at, or the usage failure that says what is wrong with it.
uint64_t OffsetOf(const DumpOptions& o) {
  const std::optional<uint64_t> offset = ParseByteCount(o.offset);
  if (offset) return *offset;
  const bool hex = o.offset.size() > 2 && o.offset[0] == '0' && (o.offset[1] | 0x20) == 'x';
  const bool digits =
      !o.offset.empty() && o.offset.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789",
                                                      hex ? 2 : 0) == std::string::npos;
  throw Failure{"bad --offset", o.offset,
                digits ? "past 9007199254740992 (2^53), the last position a stream can hold"
                       : "not a byte count of 0 or more",
                kExitUsage};
}

// A stream being dumped: where it ends, how wide its offsets are shown, and whether a value was
// printed yet.
struct Dumping {
  Host& h;
  const ObjectRef& in;
  const std::string& full;
  uint64_t end;
  int digits;
  bool shown = false;

  uint64_t Position() const { return static_cast<uint64_t>(h.get(in, "Position").asDouble()); }
  // Before each value: an interrupt stops the dump.
  void Step() const {
    AtStepForTests();
    if (!Interrupted()) return;
    h.call(in, "Close");
    StopWhenInterrupted("dumping", full);
  }
  // Where the file ends before a whole value: what was left, instead of silence.
  void Left(uint64_t at, const std::string& need) const {
    const uint64_t n = end - at;
    Print("%0*" PRIx64 "  %" PRIu64 " byte%s left%s\n", digits, at, n, n == 1 ? "" : "s",
          n == 0 ? ": the end of the file" : (": too few for " + need).c_str());
  }
};

// Hex and ASCII lines of 16 bytes, read in blocks.
void DumpBytes(Dumping& d, uint64_t offset, const DumpOptions& o) {
  uint64_t wanted = std::min<uint64_t>(uint64_t(o.count.value_or(256)), d.end - offset);
  uint64_t at = offset;
  while (wanted > 0) {
    const int32_t want = static_cast<int32_t>(std::min<uint64_t>(wanted, 65536));
    const Value block = d.h.call(d.in, kReadBlock, {Value(want)});
    const int32_t got = block.object ? d.h.blockSize(block.object) : 0;
    if (got <= 0) break;
    const uint8_t* bytes = d.h.blockBytes(block.object);
    for (int32_t i = 0; i < got; i += 16) {
      d.Step();
      Print("%s\n",
            HexLine(at + uint64_t(i), bytes + i, size_t(std::min(16, got - i)), d.digits).c_str());
    }
    at += uint64_t(got);
    wanted -= uint64_t(got);
    d.shown = true;
  }
  if (!d.shown) d.Left(at, "a byte");
}

// Shorts or longs, each with its offset, in decimal and hex.
void DumpNumbers(Dumping& d, const DumpOptions& o) {
  const bool isLong = o.as == "long";
  const uint64_t width = isLong ? 4 : 2;
  const char* reader = isLong ? "ReadLong as Integer" : "ReadShort as Integer";
  for (int32_t i = 0; i < o.count.value_or(32); ++i) {
    d.Step();
    const uint64_t before = d.Position();
    if (d.end - before < width) {  // the file ends inside the value, or before it
      if (d.end > before || !d.shown) d.Left(before, isLong ? "a long" : "a short");
      break;
    }
    const int32_t v = d.h.call(d.in, reader).asInteger();
    if (d.Position() - before < width) break;  // the read stopped short
    Print("%0*" PRIx64 "  %11" PRId32 "  0x%0*" PRIx32 "\n", d.digits, before, v, int(width * 2),
          isLong ? uint32_t(v) : uint32_t(v) & 0xFFFF);
    d.shown = true;
  }
}

// Pascal strings, each with its offset and length, quoted.
void DumpPStrings(Dumping& d, const DumpOptions& o) {
  for (int32_t i = 0; i < o.count.value_or(8); ++i) {
    d.Step();
    const uint64_t before = d.Position();
    // The length byte first, read on its own: a text the file cuts short is said so.
    const uint64_t declared =
        before < d.end ? uint64_t(d.h.call(d.in, "ReadByte as Integer").asInteger()) : 0;
    if (before >= d.end) {
      if (!d.shown) d.Left(before, "a pstring");
      break;
    }
    if (d.end - before - 1 < declared) {  // the text is cut short: how much of it is there
      const uint64_t n = d.end - before, follow = n - 1;
      Print("%0*" PRIx64 "  %" PRIu64 " byte%s left: the length byte says %" PRIu64
            " byte%s follow, but %" PRIu64 " %s\n",
            d.digits, before, n, n == 1 ? "" : "s", declared, declared == 1 ? "" : "s", follow,
            follow == 1 ? "does" : "do");
      break;
    }
    d.h.set(d.in, "Position", Value(double(before)));
    const Value text = d.h.call(d.in, "ReadPString as string");
    const uint64_t after = d.Position();
    if (after == before) break;  // the read stopped short
    Print("%0*" PRIx64 "  %3" PRIu64 "  %s\n", d.digits, before, after - before - 1,
          Quoted(text.string ? text.string.bytes() : std::string()).c_str());
    d.shown = true;
  }
}

}  // namespace

int RunDump(Host& h, const DumpOptions& o) {
  const std::string full = FullPath(o.path);
  const uint64_t offset = OffsetOf(o);
  Require(full, "cannot dump", Want::File);
  CatchInterrupts();
  ObjectRef in = OpenToRead(h, full, "cannot dump");
  const double length = h.get(in, "Length").asDouble();
  if (double(offset) > length) {
    h.call(in, "Close");
    throw Failure{"cannot dump", full,
                  "offset " + std::to_string(offset) + " is past the end (" + GroupedBytes(length) +
                      " bytes)"};
  }
  h.set(in, "LittleEndian", Value(o.littleEndian));
  h.set(in, "Position", Value(double(offset)));
  Dumping d{h, in, full, static_cast<uint64_t>(length), length >= 4294967296.0 ? 10 : 8};
  if (o.as == "bytes")
    DumpBytes(d, offset, o);
  else if (o.as == "short" || o.as == "long")
    DumpNumbers(d, o);
  else
    DumpPStrings(d, o);
  FinishOutput();
  h.call(in, "Close");
  return 0;
}

Command AddDumpCommand(CLI::App& app) {
  auto dump = std::make_shared<DumpOptions>();
  auto* dumpCmd =
      app.add_subcommand("dump", "Read values at a position with the stream's readers.");
  dumpCmd->add_option("FILE", dump->path, "File to read")->required();
  dumpCmd->add_option("--offset", dump->offset, "Byte offset to start at (decimal or 0x hex)");
  dumpCmd
      ->add_option("--count", dump->count,
                   "Values to read (default: 256 bytes, 32 shorts or longs, 8 pstrings)")
      ->check(CLI::Range(1, 1 << 24));
  dumpCmd->add_flag("--little-endian", dump->littleEndian, "Least significant byte first");
  dumpCmd->add_option("--as", dump->as, "bytes (hex and ASCII), short, long or pstring")
      ->check(CLI::IsMember({"bytes", "short", "long", "pstring"}));
  return {dumpCmd, [dump](Host& h) { return RunDump(h, *dump); }};
}

}  // namespace qvk_tool
