// Fuzz target: sequences of MegafileQVK members, read from the input, on a stream over a fresh
// file, driven through the stand-in host like any host code. Each input ends with the stream
// closed and dropped; anything the host or the platform still holds then aborts the run.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "host/host.h"
#include "host/platform_calls.h"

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

// One host serves every input of the process and is never deleted. What one input leaves in it
// would carry over to the next, hence the check at the end of each.
host::Host& TheHost() {
  static host::Host* h = [] {
    auto* made = new host::Host();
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::Host& h = TheHost();
  Input in{data, size};
  {
    // The enclosing block ends the life of this reference before h.leaks() is asked.
    ObjectRef stream =
        h.call(h.folderItem(FilePath()), "CreateMegafileQVK", {Value(), Value()}).object;
    if (!stream) std::abort();
    // Each step takes at least one byte, so the loop ends with the input or after 256 steps.
    for (int steps = 0; in.size && steps < 256; ++steps) {
      switch (in.byte() % 24) {
        case 0:
          h.call(stream, "ReadByte");
          break;
        case 1:
          h.call(stream, "ReadShort");
          break;
        case 2:
          h.call(stream, "ReadLong");
          break;
        case 3:
          // The remainder keeps its sign, so the counts run from -69999 to 69999.
          h.call(stream, "Read", {Value(static_cast<int>(in.integer() % 70000))});
          break;
        case 4:
          h.call(stream, "ReadBlock", {Value(static_cast<int>(in.integer() % 70000))});
          break;
        case 5:
          h.call(stream, "ReadPString");
          break;
        case 6:
          h.call(stream, "WriteByte", {Value(in.integer())});
          break;
        case 7:
          h.call(stream, "WriteShort", {Value(in.integer())});
          break;
        case 8:
          h.call(stream, "WriteLong", {Value(in.integer())});
          break;
        case 9:
        case 10: {
          // Up to 255 + 256 = 511 bytes, so some strings are longer than a one-byte length prefix
          // can tell.
          std::string s = in.bytes(in.byte() + (in.byte() & 1) * 256);
          uint32_t encodings[] = {host::kEncodingUnknown, host::kEncodingUTF8, host::kEncodingUTF16,
                                  host::kEncodingWindowsLatin1};
          // An empty string is passed as an empty Value, not as a string object of length 0.
          Value arg = s.empty() ? Value() : Value(h.newString(s, encodings[in.byte() % 4]));
          h.call(stream, in.byte() & 1 ? "WritePString" : "Write", {arg});
          break;
        }
        case 11: {
          // The block has 1 to 256 bytes. Near the end of the input s can be shorter, and only its
          // own size is copied.
          int32_t size = in.byte() + 1;
          ObjectRef block = h.newMemoryBlock(size);
          std::string s = in.bytes(static_cast<size_t>(size));
          std::memcpy(h.blockBytes(block), s.data(), s.size());
          // With a block of 1 byte the remainder is 0 to 3 and the count -2 to 1.
          int32_t count = static_cast<int32_t>(in.byte() % (size + 3)) - 2;  // -2 up to size
          h.call(stream, "WriteBlock", {Value(block), Value(count)});
          break;
        }
        case 12:
        case 13:
          h.set(stream, "Position", Value(Count(in)));
          break;
        case 14:
          h.set(stream, "Length", Value(Count(in)));
          break;
        case 15:
          h.get(stream, "Position");
          break;
        case 16:
          h.get(stream, "Length");
          break;
        case 17:
          h.get(stream, "EOF");
          break;
        case 18:
          h.set(stream, "LittleEndian", Value((in.byte() & 1) != 0));
          break;
        case 19:
          h.set(stream, "NoCache", Value((in.byte() & 1) != 0));
          h.get(stream, "NoCache");
          break;
        case 20:
          // Braces evaluate from left to right, so Count takes its input bytes before the integer
          // does.
          h.call(stream, "Allocate", {Value(Count(in)), Value(in.integer())});
          break;
        case 21:
          h.call(stream, "Flush");
          break;
        case 22:
          // The loop goes on after this, so later steps also try the members of a closed stream.
          h.call(stream, "Close");
          break;
        default: {  // a second stream on the same file: refused while the first holds it
          ObjectRef other =
              h.call(h.folderItem(FilePath()), "OpenAsMegafileQVK", {(in.byte() & 1) != 0}).object;
          // After an earlier Close step the open may succeed, and this second stream must then be
          // closed as well.
          if (other) h.call(other, "Close");
          break;
        }
      }
    }
    h.call(stream, "Close");
  }
  std::string leaks = h.leaks();
  // Any text at all means failure; abort makes the fuzzer keep the input as a crash.
  if (!leaks.empty()) {
    std::fprintf(stderr, "left behind:\n%s", leaks.c_str());
    std::abort();
  }
  return 0;
}
