// Fuzz target: sequences of the stream's operations (the table the model test draws from too,
// tests/reliability/stream_operations.h), read from the input, on a stream over a fresh file,
// driven through the stand-in host like any host code. Each input ends with the stream closed
// and dropped; anything the host or the platform still holds then aborts the run.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/platform_calls.h"
#include "tests/reliability/stream_operations.h"

namespace {

using host::ObjectRef;
using host::Value;

// The input, consumed from the front; 0 once it is used up.
struct Input {
  const uint8_t* data;
  size_t size;
  // Once the input is used up the pointer stays put and zeros follow, so a step cut short still
  // gets its operands.
  uint8_t byte() { return size ? (--size, *data++) : 0; }
  int32_t integer() {
    // The first byte is the highest: 0, 0, 1, 2 gives 258. Building in unsigned keeps the shifts
    // free of signed overflow.
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return static_cast<int32_t>(v);
  }
  std::string bytes(size_t n) {
    // May give fewer bytes than asked for, so callers go by the size of the result.
    n = std::min(n, size);
    std::string s(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return s;
  }
};

// A Position or Length: small, near the end of what was written, fractional, negative, or
// without a target at all.
double Count(Input& in) {
  // Remainders 5 to 7 reach the default, so three in eight choices give an ordinary offset and the
  // rest probe the edges.
  switch (in.byte() % 8) {
    case 0:
      return -1.0 * in.byte();
    case 1:
      return std::numeric_limits<double>::quiet_NaN();
    case 2:
      // 2^63 is one past the largest int64_t.
      return std::ldexp(1.0, 63);
    case 3:
      return -0.5;
    case 4:
      return std::numeric_limits<double>::infinity();
    default:
      // From 0 to just under 20000 in steps of 1/256; a last byte of 128 adds 0.5.
      return (static_cast<uint16_t>(in.integer()) % 20000) + in.byte() / 256.0;
  }
}

host::Host& TheHost() {
  static host::Host* h = [] {
    host::HostOptions options;  // the share-mode record in the run's own folder (fuzz/run)
    options.shareRecordFolder = std::filesystem::temp_directory_path().string();
    auto* made = new host::Host(options);
    if (!made->loaded()) {
      std::fprintf(stderr, "the plug-in did not load: %s\n", made->leaks().c_str());
      std::abort();
    }
    return made;
  }();
  return *h;
}

// The process id keeps fuzzers running side by side off each other's file.
std::string FilePath() {
  static std::string path =
      (std::filesystem::temp_directory_path() / ("qvk-fuzz-stream-" + std::to_string(getpid())))
          .string();
  return path;
}

// One input's run on one stream: each step an operation of the stream's table, drawn by its
// weight, with its arguments read from the input.
class Run {
 public:
  Run(host::Host& h, Input& in, ObjectRef stream) : h_(h), in_(in), stream_(std::move(stream)) {}

  void step() {
    switch (const qvkstream::Step step =
                qvkstream::OperationAt(in_.byte() % qvkstream::TotalWeight()).step) {
      using enum qvkstream::Step;
      case ReadNumber:
        call(form().read);
        break;
      case Read:
      case ReadBlock:
        call(step == Read ? "Read" : "ReadBlock", {Value(static_cast<int>(in_.integer() % 70000))});
        break;
      case ReadPString:
        call("ReadPString");
        break;
      case WriteNumber: {
        const char* writer = form().write;  // the form first, then the value
        call(writer, {Value(in_.integer())});
        break;
      }
      case Write:
      case WritePString:
        write(step == Write ? "Write" : "WritePString");
        break;
      case WriteBlock:
        writeBlock();
        break;
      case SetPosition:
        h_.set(stream_, "Position", Value(Count(in_)));
        break;
      case FarPosition:
        farPosition();
        break;
      case SetLength:
        h_.set(stream_, "Length", Value(Count(in_)));
        break;
      case Look:
        look();
        break;
      case SetLittleEndian:
        littleEndian();
        break;
      case Settings:
        settings();
        break;
      case Close:
        call("Close");
        break;
      case Elsewhere:
        elsewhere();
        break;
    }
  }

 private:
  const qvkstream::NumberForm& form() {  // one of the number forms
    return qvkstream::kNumberForms[in_.byte() % std::size(qvkstream::kNumberForms)];
  }
  Value call(const char* member, std::vector<Value> args = {}) {
    return h_.call(stream_, member, std::move(args));
  }
  void write(const char* member) {  // Write or WritePString, of a string in some encoding
    size_t length = in_.byte();
    length += (in_.byte() & 1) * 256;
    std::string s = in_.bytes(length);
    uint32_t encodings[] = {host::kEncodingUnknown, host::kEncodingUTF8, host::kEncodingUTF16,
                            host::kEncodingWindowsLatin1};
    Value arg = s.empty() ? Value() : Value(h_.newString(s, encodings[in_.byte() % 4]));
    call(member, {arg});
  }
  void writeBlock() {
    int32_t size = in_.byte() + 1;
    ObjectRef block = h_.newMemoryBlock(size);
    std::string s = in_.bytes(static_cast<size_t>(size));
    std::memcpy(h_.blockBytes(block), s.data(), s.size());
    int32_t count = static_cast<int32_t>(in_.byte() % (size + 3)) - 2;  // -2 up to size
    call("WriteBlock", {Value(block), Value(count)});
  }
  void look() {
    h_.get(stream_, "Position");
    h_.get(stream_, "Length");
    h_.get(stream_, "EOF");
  }
  void littleEndian() {
    h_.set(stream_, "LittleEndian", Value((in_.byte() & 1) != 0));
    h_.get(stream_, "LittleEndian");
  }
  void farPosition() {  // a position past 4 GiB, looked at and left again
    Value back = h_.get(stream_, "Position");
    const int shift = in_.byte() % 12;
    h_.set(stream_, "Position", Value(std::ldexp(1.0, 32 + shift) + Count(in_)));
    h_.get(stream_, "Position");
    h_.get(stream_, "EOF");
    h_.set(stream_, "Position", back);
  }
  void settings() {
    h_.set(stream_, "NoCache", Value((in_.byte() & 1) != 0));
    h_.get(stream_, "NoCache");
    call("Flush");
    call("Allocate", {Value(Count(in_)), Value(in_.integer())});
    h_.get(stream_, "CanWrite");
  }
  void elsewhere() {
    if (in_.byte() & 1) {  // a second stream on the same file: refused while the first holds it
      ObjectRef other =
          h_.call(h_.folderItem(FilePath()), "OpenAsMegafileQVK", {(in_.byte() & 1) != 0}).object;
      if (other) h_.call(other, "Close");
      return;
    }
    h_.set(stream_, "Position", Value(Count(in_)));
    call("Read", {Value(8)});
  }

  host::Host& h_;
  Input& in_;
  ObjectRef stream_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::Host& h = TheHost();
  Input in{data, size};
  {
    ObjectRef stream =
        h.call(h.folderItem(FilePath()), "CreateMegafileQVK", {Value(), Value()}).object;
    if (!stream) std::abort();
    Run run(h, in, stream);
    for (int steps = 0; in.size && steps < 256; ++steps) run.step();
    h.call(stream, "Close");
  }
  std::string leaks = h.leaks();
  if (!leaks.empty()) {
    std::fprintf(stderr, "left behind:\n%s", leaks.c_str());
    std::abort();
  }
  return 0;
}
