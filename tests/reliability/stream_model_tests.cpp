// The stream against a model: seeded random sequences of every MegafileQVK member, applied to
// the plug-in's stream and to a reference model written here from the stream's byte forms and
// rules alone (the file's bytes, the position, the byte order, the flags), compared answer for
// answer after every step and byte for byte at every Close (and natively after every change
// while the file is small); and one long run near and past 4 GiB on a sparse file.
//
// QVK_MODEL_SEED=<seed> replays one seed (with QVK_MODEL_STEPS=<steps>, default as in CI);
// a failure prints the seed, the step and the steps before it.
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "tests/reliability/scenarios.h"
#include "tests/reliability/stream_operations.h"

namespace {

using host::ObjectRef;
using host::Value;
using qvkrel::hexOf;
using qvkrel::numberText;

constexpr double k2p32 = 4294967296.0;
// A double holds 2^63 exactly but not 2^63 - 1, so the upper limit of the signed 64-bit range is
// tested with a strict less-than against this value.
constexpr double k2p63 = 9223372036854775808.0;

// ---- The model -------------------------------------------------------------------------------

// One file and one stream on it, as the stream's rules describe them.
struct Model {
  static constexpr int64_t kPage = 4096;
  // Bytes at or beyond the length are kept 0: resize clears what it cuts off and write raises the
  // length over what it puts. A later growth therefore shows zeros, not old data.
  std::map<int64_t, std::string> pages;  // the file's bytes by page; a missing page is all 0
  int64_t length = 0;
  // May lie beyond the length, after a move or after the file was shortened under it.
  int64_t position = 0;
  bool open = false;
  bool canWrite = false;
  bool littleEndian = false;
  bool noCache = false;

  // Looks the page up without creating it, so reading a sparse range adds nothing to the map.
  uint8_t at(int64_t i) const {
    auto it = pages.find(i / kPage);
    return it == pages.end() ? 0 : static_cast<uint8_t>(it->second[static_cast<size_t>(i % kPage)]);
  }
  // Leaves the length alone; write raises it after its last byte.
  void put(int64_t i, char b) {
    std::string& page = pages[i / kPage];
    // The index operator has just made an empty string for a page not seen before; it needs its
    // full size before a byte is stored in it.
    if (page.empty()) page.assign(kPage, '\0');
    page[static_cast<size_t>(i % kPage)] = b;
  }
  // The bytes from `from` up to the length, page by page.
  std::string contents(int64_t from) const {
    // A start beyond the length gives an empty string rather than a negative size.
    std::string out(static_cast<size_t>(std::max<int64_t>(0, length - from)), '\0');
    for (auto it = pages.lower_bound(from / kPage); it != pages.end(); ++it) {
      int64_t start = std::max(from, it->first * kPage),
              end = std::min(length, (it->first + 1) * kPage);
      // The first and last pages may reach outside the wanted range, so each copy is clipped to
      // it. Pages not in the map stay the zeros the string began with.
      if (start < end)
        std::memcpy(out.data() + (start - from), it->second.data() + (start - it->first * kPage),
                    static_cast<size_t>(end - start));
    }
    return out;
  }
  void resize(int64_t n) {
    // Drops the pages that start at or after the new length. With n = 5000 the first page dropped
    // is (5000 + 4095) / 4096 = 2, and page 1 stays because it holds bytes 4096 to 4999.
    pages.erase(pages.lower_bound((n + kPage - 1) / kPage), pages.end());
    // The page the new end falls in is zeroed from there on: for n = 5000 that is page 1 from
    // index 904. When n is a multiple of the page size, this page was already erased above.
    auto last = pages.find(n / kPage);
    if (last != pages.end())
      std::fill(last->second.begin() + (n % kPage), last->second.end(), '\0');
    length = n;
  }
  // Up to `count` bytes at the position, which advances by those read.
  std::string read(int64_t count) {
    std::string out;
    if (!open || count <= 0) return out;
    // With the position past the end the difference is negative; it becomes 0, so nothing is read
    // and the position stays where it is.
    int64_t n = std::max<int64_t>(0, std::min(count, length - position));
    for (int64_t i = 0; i < n; ++i) out += static_cast<char>(at(position + i));
    position += n;
    return out;
  }
  void write(const std::string& data) {
    // Empty data returns here, before the length is touched, so an empty write at a position past
    // the end does not extend the file.
    if (!open || !canWrite || data.empty()) return;
    for (size_t i = 0; i < data.size(); ++i) put(position + static_cast<int64_t>(i), data[i]);
    position += static_cast<int64_t>(data.size());
    // Overwriting in the middle keeps the length. Writing past the end moves it to the end of the
    // data, and the gap before the data reads as 0.
    length = std::max(length, position);
  }
  // A double truncated toward zero; no target for NaN or outside the signed 64-bit range.
  static bool target(double v, int64_t* t) {
    // The test is written as a negated conjunction so that NaN, which fails every ordered
    // comparison, is refused as well.
    if (!(v >= -k2p63 && v < k2p63)) return false;
    *t = static_cast<int64_t>(v);
    return true;
  }
  // The sign is tested after truncation: -0.5 becomes 0 and is accepted, while -1 is ignored and
  // leaves the position as it was.
  void setPosition(double v) {
    int64_t t;
    if (open && target(v, &t) && t >= 0) position = t;
  }
  // Takes the same values as setPosition but also needs a writable stream. The position is not
  // moved, even when the new length falls below it.
  void setLength(double v) {
    int64_t t;
    if (open && canWrite && target(v, &t) && t >= 0) resize(t);
  }
  // Takes the low `width` bytes of the value, most significant first unless littleEndian is set.
  // 0x01020304 at width 4 gives 01 02 03 04, or 04 03 02 01 in little-endian order.
  std::string ordered(uint32_t value, int width) const {
    std::string out;
    for (int i = 0; i < width; ++i)
      out += static_cast<char>(value >> (8 * (littleEndian ? i : width - 1 - i)));
    return out;
  }
  // The inverse of ordered, with the width taken from the string. The result is not negative; the
  // caller applies the sign for the 16-bit and 32-bit reads.
  int64_t unordered(const std::string& b) const {
    uint32_t v = 0;
    int width = static_cast<int>(b.size());
    for (int i = 0; i < width; ++i)
      v |= static_cast<uint32_t>(static_cast<uint8_t>(b[i]))
           << (8 * (littleEndian ? i : width - 1 - i));
    return v;
  }
};

// The number forms the model writes and reads: its byte orders work in 32 bits. A form of the
// list beyond them has no step of the model, and the run says so.
bool Modelled(const qvkstream::NumberForm& form) { return form.width >= 1 && form.width <= 4; }

// ---- The run ---------------------------------------------------------------------------------

struct Settings {
  double base = 0;         // positions and lengths are drawn near this one
  double span = 4096;      // and up to this far beyond it
  bool everyStep = false;  // compare the file's bytes after every change
};

std::string ReadRange(const std::string& path, int64_t from, int64_t count) {
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())),
                   std::ios::binary);
  std::string out(static_cast<size_t>(count), '\0');
  in.seekg(from);
  in.read(out.data(), count);
  // Cuts the result to what was really read, so a short or failed read shows up as a difference
  // instead of as trailing zeros.
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

class ModelRun {
 public:
  ModelRun(host::Host& h, std::string path, uint64_t seed, Settings settings)
      : h_(h), path_(std::move(path)), random_(seed), settings_(settings) {}

  // The members used so far: a method as "Name/arguments", a property as "get Name" and
  // "set Name".
  const std::set<std::string>& used() const { return used_; }

  // Runs `steps` steps; answers "" or what differed first, with the steps before it.
  std::string go(int steps) {
    std::string problem = reopen(true);
    for (int step = 0; problem.empty() && step < steps; ++step) {
      problem = one();
      // Bounds the cost of comparing after every change, since compareFile reads everything from
      // the base to the end.
      bool small = model_.length <= 16384;
      // With the model closed a change is compared whatever the file's size. One that is skipped
      // here is still covered by the next comparison, because whole contents are compared.
      if (problem.empty() && changed_ && ((settings_.everyStep && small) || !model_.open))
        problem = compareFile();
      changed_ = false;
      if (!problem.empty()) {
        std::ostringstream out;
        out << "step " << step << ": " << problem << "\nsteps before it:\n";
        for (const std::string& s : log_) out << "  " << s << "\n";
        return out.str();
      }
    }
    // Closing first makes the final comparison cover the changes no earlier step compared; the
    // stream may already be closed by then.
    if (problem.empty()) {
      call("Close");
      model_.open = false;
      problem = compareFile();
    }
    stream_.reset();
    return problem;
  }

 private:
  // The stream's members, each use recorded (see used()).
  Value call(const char* member, std::vector<Value> args = {}) {
    used_.insert(std::string(member) + "/" + std::to_string(args.size()));
    return h_.call(stream_, member, std::move(args));
  }
  Value get(const char* property) {
    used_.insert(std::string("get ") + property);
    return h_.get(stream_, property);
  }
  void set(const char* property, Value v) {
    used_.insert(std::string("set ") + property);
    h_.set(stream_, property, std::move(v));
  }
  void note(const std::string& s) {
    log_.push_back(s);
    if (log_.size() > 12) log_.pop_front();
  }
  std::string differs(const std::string& what, const std::string& got, const std::string& want) {
    return got == want ? "" : what + ": the stream answered " + got + ", the model " + want;
  }
  int64_t pick(int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(random_);
  }
  std::string randomBytes(size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(pick(0, 3) == 0 ? 0 : pick(0, 255));
    return s;
  }
  // A byte count for Position or Length: in range, beyond the end, fractional, negative, NaN,
  // infinite, past the signed 64-bit range. `huge` allows far targets that must not be written.
  double count(bool huge) {
    double base = settings_.base;
    double length = static_cast<double>(model_.length);
    switch (pick(0, huge ? 11 : 9)) {
      case 0:
        return -1;
      case 1:
        return -0.5;
      case 2:
        return -pick(2, 1 << 20) - 0.25;
      case 3:
        return std::numeric_limits<double>::quiet_NaN();
      case 4:
        return pick(0, 1) ? std::numeric_limits<double>::infinity()
                          : -std::numeric_limits<double>::infinity();
      case 5:
        return pick(0, 1) ? k2p63 : -k2p63 * 2;
      case 6:
        return length + static_cast<double>(pick(0, 64)) + 0.9;
      case 7:
        return length;
      // Far, but within what every file system here takes as a position (ext4 refuses a
      // file pointer beyond 16 TiB, the largest file it can hold).
      case 10:
        return static_cast<double>(pick(int64_t{1} << 32, int64_t{1} << 43)) + 0.5;
      case 11:
        return 1e300;
      default:
        return base + static_cast<double>(pick(0, static_cast<int64_t>(settings_.span)));
    }
  }
  std::string reopen(bool create) {
    stream_.reset();
    bool write = create || pick(0, 3) != 0;
    ObjectRef item = h_.folderItem(path_);
    stream_ = create ? h_.call(item, "CreateMegafileQVK", {Value(), Value()}).object
                     : h_.call(item, "OpenAsMegafileQVK", {write}).object;
    if (!stream_)
      return std::string(create ? "CreateMegafileQVK" : "OpenAsMegafileQVK") + " gave nil";
    if (create) {
      model_ = Model{};
      if (settings_.base > 0) {  // the file starts at the base, sparse below it
        set("Length", Value(settings_.base));
        model_.length = static_cast<int64_t>(settings_.base);
      }
    }
    model_.open = true;
    model_.canWrite = write;
    model_.position = 0;
    model_.littleEndian = false;
    model_.noCache = false;
    note(create ? "create" : write ? "open for writing" : "open for reading");
    return "";
  }
  std::string compareFile() {
    int64_t size = static_cast<int64_t>(qvktest::fileSize(path_));
    if (size != model_.length)
      return "the file has " + std::to_string(size) + " bytes, the model " +
             std::to_string(model_.length);
    int64_t from = static_cast<int64_t>(settings_.base);
    if (from > model_.length) from = model_.length;
    std::string bytes = ReadRange(path_, from, model_.length - from);
    std::string want = model_.contents(from);
    if (bytes != want)
      return "the file's bytes differ from offset " + std::to_string(from) + ": " +
             hexOf(bytes.substr(0, 64)) + " / " + hexOf(want.substr(0, 64));
    return "";
  }

  // One operation of the table, drawn by its weight and applied to both; answers "" or the
  // difference.
  std::string one() {
    switch (qvkstream::OperationAt(pick(0, qvkstream::TotalWeight() - 1)).step) {
      using enum qvkstream::Step;
      case ReadNumber:
        return readNumber();
      case Read:
        return read(false);
      case ReadBlock:
        return read(true);
      case ReadPString:
        return readPString();
      case WriteNumber:
        return writeNumber();
      case Write:
        return write(false);
      case WritePString:
        return write(true);
      case WriteBlock:
        return writeBlock();
      case SetPosition:
        return setPosition();
      case FarPosition:
        return farPosition();
      case SetLength:
        return setLength();
      case Look:
        return look();
      case SetLittleEndian:
        return setLittleEndian();
      case Settings:
        return settings();
      case Close:
        return close();
      case Elsewhere:
        return elsewhere();
    }
    return "no step for the operation drawn";
  }
  const qvkstream::NumberForm& form() {
    return qvkstream::kNumberForms[pick(0, std::size(qvkstream::kNumberForms) - 1)];
  }
  std::string readNumber() {  // a reader of the number forms
    const qvkstream::NumberForm& f = form();
    note(f.read);
    if (!Modelled(f)) return std::string("no step of the model reads ") + f.read;
    std::string b = model_.read(f.width);
    int64_t want = 0;
    if (static_cast<int>(b.size()) == f.width) {
      want = model_.unordered(b);
      const int64_t top = int64_t{1} << (8 * f.width - 1);  // the sign bit
      if (f.isSigned && want >= top) want -= 2 * top;
    }
    return differs(f.read, std::to_string(call(f.read).asInteger()), std::to_string(want));
  }
  std::string read(bool block) {  // Read, ReadBlock
    int32_t n =
        static_cast<int32_t>(pick(0, 9) == 0 ? pick(-3, 0) : pick(1, pick(0, 4) ? 64 : 5000));
    note(std::string(block ? "ReadBlock " : "Read ") + std::to_string(n));
    std::string want = model_.read(n);
    Value v = call(block ? "ReadBlock" : "Read", {Value(n)});
    std::string got = v.isNil() ? "nil"
                      : block ? hexOf(std::string(reinterpret_cast<char*>(h_.blockBytes(v.object)),
                                                  h_.blockSize(v.object)))
                              : hexOf(v.string.bytes());
    if (!v.isNil() && !block && v.string.encoding() != host::kEncodingUnknown)
      return "Read: a string with an encoding";
    return differs(block ? "ReadBlock" : "Read", got, want.empty() ? "nil" : hexOf(want));
  }
  std::string readPString() {
    note("ReadPString");
    std::string want = "nil";
    std::string l = model_.read(1);
    if (l.size() == 1 && l[0] != 0) {
      std::string text = model_.read(static_cast<uint8_t>(l[0]));
      if (!text.empty()) want = hexOf(text);
    }
    Value v = call("ReadPString");
    return differs("ReadPString", v.isNil() ? "nil" : hexOf(v.string.bytes()), want);
  }
  std::string writeNumber() {  // a writer of the number forms
    const qvkstream::NumberForm& f = form();
    int32_t v = static_cast<int32_t>(pick(INT32_MIN, INT32_MAX));
    if (pick(0, 1)) v = static_cast<int32_t>(pick(-300, 300));
    note(std::string(f.write) + " " + std::to_string(v));
    if (!Modelled(f)) return std::string("no step of the model writes ") + f.write;
    call(f.write, {Value(v)});
    model_.write(model_.ordered(static_cast<uint32_t>(v), f.width));
    changed_ = true;
    return "";
  }
  std::string write(bool prefixed) {  // Write, WritePString
    std::string data = randomBytes(static_cast<size_t>(pick(0, prefixed ? 255 : 300)));
    note(std::string(prefixed ? "WritePString " : "Write ") + std::to_string(data.size()) +
         " bytes");
    Value arg = data.empty() ? Value() : Value(h_.newString(data, host::kEncodingUnknown));
    call(prefixed ? "WritePString" : "Write", {arg});
    if (!data.empty())
      model_.write(prefixed ? std::string(1, static_cast<char>(data.size())) + data : data);
    changed_ = true;
    return "";
  }
  std::string writeBlock() {
    int32_t size = static_cast<int32_t>(pick(1, 200));
    int32_t n = static_cast<int32_t>(pick(-2, size));
    std::string data = randomBytes(static_cast<size_t>(size));
    ObjectRef block = h_.newMemoryBlock(size);
    std::memcpy(h_.blockBytes(block), data.data(), data.size());
    note("WriteBlock " + std::to_string(n) + " of " + std::to_string(size));
    call("WriteBlock", {Value(block), Value(n)});
    if (n > 0) model_.write(data.substr(0, static_cast<size_t>(n)));
    changed_ = true;
    return "";
  }
  std::string setPosition() {
    double v = count(false);
    note("Position = " + numberText(v));
    set("Position", Value(v));
    model_.setPosition(v);
    return "";
  }
  std::string farPosition() {  // looked at and left again before anything is written
    double v = count(true);
    note("Position = " + numberText(v) + " and back");
    double back = static_cast<double>(model_.position);
    set("Position", Value(v));
    model_.setPosition(v);
    std::string d = differs("far Position", numberText(get("Position").asDouble()),
                            numberText(model_.open ? static_cast<double>(model_.position) : 0));
    if (d.empty()) d = differs("EOF", eof(), modelEof());
    set("Position", Value(back));
    model_.setPosition(back);
    return d;
  }
  std::string eof() { return get("EOF").asBoolean() ? "true" : "false"; }
  std::string modelEof() const {
    return !model_.open || model_.position == model_.length ? "true" : "false";
  }
  std::string setLength() {
    double v = count(false);
    note("Length = " + numberText(v));
    set("Length", Value(v));
    model_.setLength(v);
    changed_ = true;
    return "";
  }
  std::string look() {
    note("Position, Length, EOF");
    std::string d = differs("Position", numberText(get("Position").asDouble()),
                            numberText(model_.open ? static_cast<double>(model_.position) : 0));
    if (d.empty())
      d = differs("Length", numberText(get("Length").asDouble()),
                  numberText(model_.open ? static_cast<double>(model_.length) : 0));
    if (d.empty()) d = differs("EOF", eof(), modelEof());
    return d;
  }
  std::string setLittleEndian() {
    bool v = pick(0, 1) != 0;
    note(std::string("LittleEndian = ") + (v ? "true" : "false"));
    set("LittleEndian", Value(v));
    model_.littleEndian = v;
    return differs("LittleEndian", get("LittleEndian").asBoolean() ? "1" : "0", v ? "1" : "0");
  }
  std::string settings() {  // NoCache, Flush, Allocate, CanWrite
    bool v = pick(0, 1) != 0;
    note("NoCache, Flush, Allocate, CanWrite");
    set("NoCache", Value(v));
    model_.noCache = v;
    call("Flush");
    std::string d = differs("NoCache", get("NoCache").asBoolean() ? "1" : "0", v ? "1" : "0");
    if (d.empty())
      d = differs(
          "Allocate",
          numberText(call("Allocate", {Value(count(true)), Value(static_cast<int>(pick(-5, 5)))})
                         .asDouble()),
          "0");
    if (d.empty())
      d = differs("CanWrite", get("CanWrite").asBoolean() ? "1" : "0", model_.canWrite ? "1" : "0");
    return d;
  }
  std::string close() {
    note("Close");
    call("Close");
    if (pick(0, 2) == 0) call("Close");
    model_.open = false;
    changed_ = true;
    return "";
  }
  std::string elsewhere() {  // reopen a closed stream now and then; otherwise a fresh position
    if (!model_.open && pick(0, 2) == 0) {
      std::string p = compareFile();
      return p.empty() ? reopen(false) : p;
    }
    double v = settings_.base + static_cast<double>(pick(0, static_cast<int64_t>(settings_.span)));
    note("Position = " + numberText(v) + ", Read 8");
    set("Position", Value(v));
    model_.setPosition(v);
    std::string want = model_.read(8);
    Value got = call("Read", {Value(8)});
    return differs("Read", got.isNil() ? "nil" : hexOf(got.string.bytes()),
                   want.empty() ? "nil" : hexOf(want));
  }

  host::Host& h_;
  std::string path_;
  std::mt19937_64 random_;
  Settings settings_;
  Model model_;
  ObjectRef stream_;
  bool changed_ = false;
  std::deque<std::string> log_;
  std::set<std::string> used_;
};

// ---- The tests -------------------------------------------------------------------------------

int EnvInt(const char* name, int otherwise) {
  const char* v = std::getenv(name);
  // An unset or empty variable gives the default; text that is not a number counts as 0.
  return v && *v ? std::atoi(v) : otherwise;
}

class StreamModel : public qvktest::HostTest {
 protected:
  qvktest::TempDir dir_;
};

// 100,000 steps over eight seeds, or one seed given in QVK_MODEL_SEED.
TEST_F(StreamModel, RandomSequencesMatchTheModel) {
  const char* replay = std::getenv("QVK_MODEL_SEED");
  std::vector<uint64_t> seeds;
  if (replay && *replay)
    seeds.push_back(std::strtoull(replay, nullptr, 0));
  else
    for (uint64_t s = 1; s <= 8; ++s) seeds.push_back(0x51564B00 + s);
  int steps = EnvInt("QVK_MODEL_STEPS", 12500);
  Settings settings;
  // On Windows the file is compared only while the stream is closed.
  settings.everyStep = !qvktest::onWindows();
  long total = 0;
  for (uint64_t seed : seeds) {
    ModelRun run(h(), dir_ / ("model-" + std::to_string(seed) + ".bin"), seed, settings);
    std::string problem = run.go(steps);
    // Stops at the first seed that differs; the seeds after it are not run.
    ASSERT_EQ(problem, "") << "seed " << seed << " (replay with QVK_MODEL_SEED=" << seed << ")";
    total += steps;
  }
  std::cout << "[ model    ] " << total << " random steps over " << seeds.size() << " seeds\n";
}

// The sequences use every member the host has of the stream's class, as the plug-in registered
// it: each method, each property read, each property with a setter written.
TEST_F(StreamModel, TheSequencesUseEveryRegisteredMember) {
  ModelRun run(h(), dir_ / "members.bin", 0x51564B01, Settings{});
  ASSERT_EQ(run.go(3000), "");
  const host::ClassInfo* megafile = h().findClass("MegafileQVK");
  ASSERT_NE(megafile, nullptr);
  std::set<std::string> registered;
  for (const host::MethodInfo& m : megafile->methods)
    registered.insert(m.name + "/" + std::to_string(m.parameterTypes.size()));
  for (const host::PropertyInfo& p : megafile->properties) {
    registered.insert("get " + p.name);
    if (!p.readOnly) registered.insert("set " + p.name);
  }
  ASSERT_GT(registered.size(), 20u);
  std::string unused;
  for (const std::string& member : registered)
    if (!run.used().count(member)) unused += " " + member;
  EXPECT_EQ(unused, "") << "registered, but never used by the sequences";
}

// Positions and lengths within 64 KiB either side of 2^32, on a file sparse below them.
TEST_F(StreamModel, PastFourGiBOnASparseFile) {
  Settings settings;
  // Drawn targets run from 4294934528 to 4295000064, that is 32768 bytes either side of 2^32, so
  // reads and writes can straddle the 32-bit limit.
  settings.base = k2p32 - 32768;
  settings.span = 65536;
  uint64_t seed = static_cast<uint64_t>(EnvInt("QVK_MODEL_SEED", 0x4617));
  int steps = EnvInt("QVK_MODEL_STEPS", 5000);
  ModelRun run(h(), dir_ / "big.bin", seed, settings);
  std::string problem = run.go(steps);
  // Comes before the assertion, which returns from the test when it fails and would leave the
  // large file behind until the directory goes.
  qvktest::removeAll(dir_ / "big.bin");
  ASSERT_EQ(problem, "") << "seed " << seed << " (replay with QVK_MODEL_SEED=" << seed << ")";
  std::cout << "[ model    ] " << steps << " random steps past 4 GiB\n";
}

}  // namespace
