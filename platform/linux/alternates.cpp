// Alternate names: the 8.3-style names of entries whose names the 8-bit find record cannot give.
//
// What may be here: which names need an alternate, the form of one, and the alternates of one
// folder's entries as a table read from the folder; find.cpp gives them in the records and
// takes them back in paths.
//
// A name whose shown form does not fit the 8-bit record (MAX_PATH bytes with its NUL), or that
// holds a character the code page of the 8-bit calls cannot hold whole, needs an alternate: the
// record never gives a cut name, since a prefix may name another entry. An alternate is "~" and
// ten digits of base 32 (0-9, A-V) with a dot after the seventh: the low 36 bits of the entry's
// inode number as the folder lists it, and above them its rank (14 bits) among the entries of
// the folder that need one and share those bits (the links of one file, or a file system that
// gives no inode numbers), in the order of their names' bytes. So it is derived from the entry
// itself, lasts as long as the entry (a rename in the folder too), is unique in the folder, and
// depends on no other entry but those that share its inode bits: where each inode is its own,
// every rank is 0. An entry whose own name is another's alternate (made by a program that does
// not see alternates: Windows would have opened that other entry) is the only other kind of
// entry with one, the first form that is neither given nor an entry's name, and its name is
// withheld: an alternate in a path reaches its own entry, whatever has been made under that
// name since.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <tuple>

#include "platform/linux/internal.h"
#include "platform/shown_names.h"

namespace qvk::layer {

namespace {

constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
constexpr int kInodeBits = 36;
constexpr uint64_t kInodeMask = (uint64_t{1} << kInodeBits) - 1;
constexpr unsigned kRanks = 1u << 14;  // ranks of one key that have a form

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'V') return c - 'A' + 10;
  return -1;
}

// An entry of the folder as it was read: the key of its alternate and its name.
struct Listed {
  uint64_t key;
  std::string name;
  bool operator<(const Listed& o) const { return std::tie(key, name) < std::tie(o.key, o.name); }
};

}  // namespace

bool RecordForm(std::string_view name, std::string* out) {
  ShownFromName(name, out);
  if (AnsiCodePage() == kUtf8CodePage) return true;
  std::string shown = std::move(*out);
  return AnsiFromUtf8(shown, out);
}

bool NeedsAlternate(std::string_view name) {
  if (AnsiCodePage() == kUtf8CodePage) {
    if (name.size() * 3 < MAX_PATH) return false;  // a byte is shown in at most 3
  } else if (name.size() < MAX_PATH) {
    bool ascii = true;  // the same in every code page the layer takes
    for (unsigned char b : name) ascii &= b < 0x80 && !shown::IsReservedAscii(b);
    if (ascii) return false;
  }
  std::string form;
  return !RecordForm(name, &form) || form.size() >= MAX_PATH;
}

bool IsAlternateForm(std::string_view c) {
  if (c.size() != kAlternateBytes - 1 || c[0] != '~' || c[8] != '.') return false;
  for (size_t i = 1; i < c.size(); ++i)
    if (i != 8 && DigitValue(c[i]) < 0) return false;
  return true;
}

void AlternateForm(uint64_t inode, unsigned rank, char* out) {
  uint64_t value = (uint64_t{rank} << kInodeBits) | (inode & kInodeMask);
  out[0] = '~';
  out[8] = '.';
  out[12] = 0;
  for (int i = 11; i > 0; --i) {
    if (i == 8) continue;
    out[i] = kDigits[value & 31];
    value >>= 5;
  }
}

bool AlternateTable::Read(int at, const char* folder) {
  rows_.clear();
  int fd;
  do fd = openat(at, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(fdopendir(fd), &closedir);  // closes fd
  if (!listing) {
    int error = errno;
    close(fd);
    if (error == ENOMEM) throw std::bad_alloc();  // the call answers ERROR_NOT_ENOUGH_MEMORY
    return false;
  }
  std::vector<Listed> needing, named;  // entries that need one; names of an alternate's form
  for (;;) {
    errno = 0;
    const struct dirent* e = readdir(listing.get());
    if (!e && errno != 0) return false;  // a folder read part way gives no table
    if (!e) break;
    std::string_view name(e->d_name);
    if (NeedsAlternate(name))
      needing.push_back({e->d_ino & kInodeMask, std::string(name)});
    else if (IsAlternateForm(name))
      named.push_back({e->d_ino & kInodeMask, std::string(name)});
  }
  std::sort(needing.begin(), needing.end());
  std::vector<std::string> given;  // the alternates of those that need one
  for (size_t i = 0, rank = 0; i < needing.size(); ++i) {
    rank = i > 0 && needing[i - 1].key == needing[i].key ? rank + 1 : 0;
    Row row{std::move(needing[i].name), "", false};
    if (rank < kRanks) AlternateForm(needing[i].key, static_cast<unsigned>(rank), row.form);
    if (row.form[0]) given.emplace_back(row.form);
    rows_.push_back(std::move(row));
  }
  std::sort(given.begin(), given.end());
  std::sort(named.begin(), named.end());
  auto taken = [&](const char* form) {  // given, or the name of an entry
    return std::binary_search(given.begin(), given.end(), form) ||
           std::any_of(named.begin(), named.end(), [&](const Listed& l) { return l.name == form; });
  };
  for (const Listed& l : named) {
    if (!std::binary_search(given.begin(), given.end(), l.name)) continue;  // its name is its own
    Row row{l.name, "", true};
    for (unsigned rank = 0; rank < kRanks && !row.form[0]; ++rank) {
      AlternateForm(l.key, rank, row.form);
      if (taken(row.form)) row.form[0] = 0;
    }
    if (row.form[0]) given.insert(std::upper_bound(given.begin(), given.end(), row.form), row.form);
    rows_.push_back(std::move(row));
  }
  std::sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
  return true;
}

const AlternateTable::Row* AlternateTable::ByName(std::string_view name) const {
  auto it = std::lower_bound(rows_.begin(), rows_.end(), name,
                             [](const Row& r, std::string_view n) { return r.name < n; });
  return it != rows_.end() && it->name == name ? &*it : nullptr;
}

const AlternateTable::Row* AlternateTable::ByForm(std::string_view form) const {
  for (const Row& r : rows_)
    if (form == r.form) return &r;
  return nullptr;
}

}  // namespace qvk::layer
