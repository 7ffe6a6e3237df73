// Fuzz target: the string and path conversions, driven through the stand-in host like any host
// code. The input gives bytes in an encoding it chooses (odd lengths, unpaired UTF-16 halves,
// invalid UTF-8, bytes the system code page lacks, embedded zeros): they go to the stream as
// raw and length-prefixed strings, and, as the name of an entry in a fuzz folder, through every
// member that turns a folder item into a path (opening and creating streams, file facts, a
// directory measurement, a snapshot with its names and items). Each input ends with nothing
// held by the host or the platform, or the run aborts.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/host.h"
#include "host/platform_calls.h"

namespace {

using host::ObjectRef;
using host::Value;

host::Host& TheHost() {
  static host::Host* h = [] {
    host::HostOptions options;  // the share-mode record in the run's own folder (fuzz/run)
    options.shareRecordFolder = std::filesystem::temp_directory_path().string();
    auto* made = new host::Host(options);
    if (!made->loaded()) std::abort();
    return made;
  }();
  return *h;
}

const std::filesystem::path& Folder() {
  static std::filesystem::path folder = [] {
    auto p =
        std::filesystem::temp_directory_path() / ("qvk-fuzz-strings-" + std::to_string(getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  return folder;
}

// Raw and length-prefixed strings to a stream, read back.
void ThroughAStream(host::Host& h, const std::string& bytes, uint32_t encoding) {
  ObjectRef stream =
      h.call(h.folderItem((Folder() / "s.bin").string()), "CreateMegafileQVK", {Value(), Value()})
          .object;
  if (!stream) return;
  Value text = bytes.empty() ? Value() : Value(h.newString(bytes, encoding));
  h.call(stream, "Write", {text});
  h.call(stream, "WritePString", {text});
  h.set(stream, "Position", Value(0.0));
  h.call(stream, "Read", {Value(static_cast<int>(bytes.size()))});
  h.call(stream, "ReadPString");
  h.call(stream, "Close");
}

// The bytes as an entry's name: every separator and zero taken out, so the entry stays in the
// fuzz folder; what is left goes to the host as the item's path, valid text or not.
std::string EntryPath(const std::string& bytes) {
  std::string name;
  for (char c : bytes)
    if (c != '/' && c != '\\' && c != 0) name += c;
  if (name.empty() || name == "." || name == ".." || name.size() > 200)
    name = "x" + name.substr(0, 100);
  return Folder().string() + "/" + name;
}

// Every member that turns the item into a path: streams created and opened, file facts, a
// measurement of the entry and of the fuzz folder, a snapshot of it with its names and items.
void ThroughAnItem(host::Host& h, const std::string& path, int32_t tag, bool write) {
  ObjectRef item = h.folderItem(path);
  ObjectRef created = h.call(item, "CreateMegafileQVK", {Value(), Value()}).object;
  if (created) {
    h.call(created, "WriteLong", {Value(tag)});
    h.call(created, "Close");
  }
  ObjectRef opened = h.call(item, "OpenAsMegafileQVK", {write}).object;
  if (opened) h.call(opened, "Close");
  for (const char* m :
       {"LogicalFileDataLengthQVK", "CompressedFileLengthQVK", "IsCompressedFileQVK"})
    h.call(item, m);
  h.call(item, "CalculateDirectorySizeQVK", {false, 0});
  ObjectRef folder = h.folderItem(Folder().string());
  ObjectRef measured = h.call(folder, "CalculateDirectorySizeQVK", {true, 0}).object;
  ObjectRef list = h.newInstance("FileListQVK", {Value(folder)});
  int count = h.get(list, "Count").asInteger();
  for (int i = 0; i < count; ++i) {
    h.call(list, "Name", {i});
    h.call(list, "Item", {i});
  }
  h.call(list, "Close");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  host::Host& h = TheHost();
  const uint32_t kEncodings[] = {host::kEncodingUnknown,
                                 host::kEncodingUTF8,
                                 host::kEncodingUTF16,
                                 host::kEncodingWindowsLatin1,
                                 0,
                                 0x0600,
                                 0xFFFFFFFF,
                                 0x0100u + data[1]};
  std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  ThroughAStream(h, bytes, kEncodings[data[0] % 8]);
  ThroughAnItem(h, EntryPath(bytes), static_cast<int32_t>(size), (data[1] & 1) != 0);
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator(Folder(), ec))
    std::filesystem::remove_all(entry.path(), ec);
  std::string leaks = h.leaks();
  if (!leaks.empty()) {
    std::fprintf(stderr, "left behind:\n%s", leaks.c_str());
    std::abort();
  }
  return 0;
}
