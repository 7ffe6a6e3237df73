// MegafileQVK: the stream's handlers, and at the bottom its class definition and tables and
// that of its empty subclass ResStreamQVK.
//
// Sections: 64-bit byte counts (the queries and the move, built on the frame's join and split
// of the halves and its all-ones rule; a Double truncated to a byte count); raw transfer;
// constructor and destructor; properties; methods; tables.
//
// Nothing is buffered or cached: every member goes straight to the handle. A stream without a
// file (never opened, or closed) makes no system call at all and answers 0, nil or, for EOF,
// true.
#include "plugin/stream/stream.h"

#include <string.h>

#include "plugin/frame/checks.h"
#include "plugin/frame/definitions.h"
#include "plugin/frame/host_entries.h"
#include "plugin/frame/strings.h"
#include "plugin/frame/win32_calls.h"
#include "plugin/frame/win32_helpers.h"

namespace qvk {

StreamData* StreamDataOf(REALobject instance) {
  return ClassDataOf<StreamData>(instance, gMegafileDefinition);
}

namespace {

StreamData* DataOf(REALobject instance) { return StreamDataOf(instance); }

// ---- 64-bit byte counts ----
// A count joined from its halves is taken as a signed 64-bit integer.

// The file's size: one GetFileSize. False when the query fails.
bool QuerySize(HANDLE file, int64_t* size) {
  DWORD high = 0;
  DWORD low = os.GetFileSize(file, &high);
  if (!Answered(low)) return false;
  *size = static_cast<int64_t>(JoinHalves(high, low));
  return true;
}

// The file pointer: one SetFilePointer by 0 from FILE_CURRENT, which moves nothing. False when
// the query fails.
bool QueryPosition(HANDLE file, int64_t* position) {
  LONG high = 0;
  DWORD low = os.SetFilePointer(file, 0, &high, FILE_CURRENT);
  if (!Answered(low)) return false;
  *position = static_cast<int64_t>(JoinHalves(static_cast<DWORD>(high), low));
  return true;
}

// One SetFilePointer to `target` from FILE_BEGIN. The system refuses a negative target and then
// leaves the pointer where it was; a target beyond the end is taken. Answers the low half as
// the system gives it, for a caller that applies Answered to it.
DWORD MoveTo(HANDLE file, int64_t target) {
  Halves halves = SplitHalves(target);
  return os.SetFilePointer(file, halves.low, &halves.high, FILE_BEGIN);
}

// A Double truncated toward zero to a signed 64-bit byte count: 5.9 gives 5, -0.5 gives 0,
// -1.7 gives -1. False for a value that is not a number or lies outside the signed 64-bit
// range: such a value gives no target at all.
bool ByteCountOf(double value, int64_t* count) {
  constexpr double kLimit = 9223372036854775808.0;          // 2^63
  if (!(value >= -kLimit && value < kLimit)) return false;  // NaN fails both tests
  *count = static_cast<int64_t>(value);
  return true;
}

// ---- Raw transfer ----

// Reads up to `count` (at least 1) bytes at the file pointer into `buffer` (the caller's own)
// with one ReadFile. Answers the bytes read, 0 up to `count`; 0 for no file or a failure.
int32_t ReadRaw(StreamData* data, int32_t count, void* buffer) {
  if (NEVER(count <= 0 || !buffer)) return 0;
  if (!data->FileHandle) return 0;
  DWORD received = 0;
  if (!os.ReadFile(data->FileHandle, buffer, static_cast<DWORD>(count), &received, nullptr))
    return 0;
  // ReadFile reports no more than it was asked for.
  return NEVER(received > static_cast<DWORD>(count)) ? count : static_cast<int32_t>(received);
}

// Writes `count` bytes from `buffer` at the file pointer with one WriteFile; no call for a count
// of 0 or less, no buffer or no file. Nothing is reported, a failure included.
void WriteRaw(StreamData* data, int32_t count, const void* buffer) {
  if (count <= 0) return;
  if (NEVER(!buffer)) return;  // every caller's buffer is its own or was checked
  if (!data->FileHandle) return;
  DWORD written = 0;
  os.WriteFile(data->FileHandle, buffer, static_cast<DWORD>(count), &written, nullptr);
}

// The low `width` bytes of `value` into `out`, most significant first unless `little`.
void PutOrdered(unsigned char* out, uint32_t value, int width, bool little) {
  for (int i = 0; i < width; ++i) {
    int shift = 8 * (little ? i : width - 1 - i);
    out[i] = static_cast<unsigned char>(value >> shift);
  }
}

// `width` bytes of `in` as an unsigned value, in the order PutOrdered writes them.
uint32_t GetOrdered(const unsigned char* in, int width, bool little) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    int shift = 8 * (little ? i : width - 1 - i);
    value |= static_cast<uint32_t>(in[i]) << shift;
  }
  return value;
}

// Reads exactly `width` bytes as an unsigned value in the stream's byte order, read from
// LittleEndian at this call. False when fewer came; the bytes that came stay consumed.
bool ReadOrdered(REALobject instance, int width, uint32_t* value) {
  StreamData* data = DataOf(instance);
  unsigned char bytes[4] = {};
  if (ReadRaw(data, width, bytes) < width) return false;
  *value = GetOrdered(bytes, width, data->LittleEndian != 0);
  return true;
}

// Writes the low `width` bytes of `value` in the stream's byte order, in one WriteRaw.
void WriteOrdered(REALobject instance, int width, uint32_t value) {
  StreamData* data = DataOf(instance);
  unsigned char bytes[4];
  PutOrdered(bytes, value, width, data->LittleEndian != 0);
  WriteRaw(data, width, bytes);
}

typedef void* (*WrapBytes)(const void* bytes, int32_t count);  // a new string or block, or null

// The work of Read and ReadBlock: one zero-filled buffer of `count` bytes for the call, one
// ReadRaw into it, and the bytes read wrapped for the host. Null for a count of 0 or less, no
// file, no buffer, nothing read or nothing the host gave.
void* ReadWrapped(REALobject instance, int32_t count, WrapBytes wrap) {
  StreamData* data = DataOf(instance);
  if (count <= 0 || !data->FileHandle) return nullptr;
  GlobalBuffer buffer(static_cast<SIZE_T>(count));
  if (!buffer) return nullptr;
  int32_t n = ReadRaw(data, count, buffer.get());
  return n > 0 ? wrap(buffer.get(), n) : nullptr;
}

// ---- Constructor, destructor ----

void MegafileQVK_Constructor(REALobject instance) {
  StreamData* data = DataOf(instance);
  data->NoCache = 0;
  data->LittleEndian = 0;
}

// Closes the file once; the field is cleared before the handle is closed. Also the destructor.
void MegafileQVK_Close(REALobject instance) {
  StreamData* data = DataOf(instance);
  HANDLE file = data->FileHandle;
  if (!file) return;
  data->FileHandle = nullptr;
  os.CloseHandle(file);
}

// ---- Properties ----

BooleanResult MegafileQVK_CanWrite(REALobject instance, intptr_t) {
  return Answer(DataOf(instance)->CanWrite != 0);
}
BooleanResult MegafileQVK_NoCache(REALobject instance, intptr_t) {
  return Answer(DataOf(instance)->NoCache != 0);
}
void MegafileQVK_SetNoCache(REALobject instance, intptr_t, HostBoolean value) {
  DataOf(instance)->NoCache = static_cast<uint8_t>(value);
}
BooleanResult MegafileQVK_LittleEndian(REALobject instance, intptr_t) {
  return Answer(DataOf(instance)->LittleEndian != 0);
}
void MegafileQVK_SetLittleEndian(REALobject instance, intptr_t, HostBoolean value) {
  DataOf(instance)->LittleEndian = static_cast<uint8_t>(value);
}

// True exactly when the position equals the size; true also when either query fails or there
// is no file. A position beyond the end answers false.
BooleanResult MegafileQVK_EOF(REALobject instance, intptr_t) {
  HANDLE file = DataOf(instance)->FileHandle;
  int64_t size = 0, position = 0;
  if (!file || !QuerySize(file, &size) || !QueryPosition(file, &position))
    return BooleanResult::True;
  return Answer(position == size);
}

// The file's size; 0 when the query fails or there is no file.
double MegafileQVK_Length(REALobject instance, intptr_t) {
  HANDLE file = DataOf(instance)->FileHandle;
  int64_t size = 0;
  if (!file || !QuerySize(file, &size)) return 0;
  return static_cast<double>(size);
}

// Makes the file end at the new length, cut or extended, and puts the file pointer back where
// it was, also beyond the new end. A value with no valid target (negative after truncation,
// not a number, out of range) leaves the file and the position exactly as they were, and so
// does a failed position query or a refused move: the end is set only once the pointer stands
// at the new length. Nothing is reported.
void MegafileQVK_SetLength(REALobject instance, intptr_t, double value) {
  HANDLE file = DataOf(instance)->FileHandle;
  int64_t length = 0, saved = 0;
  if (!file || !ByteCountOf(value, &length) || length < 0) return;
  if (!QueryPosition(file, &saved)) return;
  if (!Answered(MoveTo(file, length))) return;
  os.SetEndOfFile(file);
  MoveTo(file, saved);
}

// The file pointer; 0 when the query fails or there is no file.
double MegafileQVK_Position(REALobject instance, intptr_t) {
  HANDLE file = DataOf(instance)->FileHandle;
  int64_t position = 0;
  if (!file || !QueryPosition(file, &position)) return 0;
  return static_cast<double>(position);
}

// Moves the file pointer; a target beyond the end is taken. A negative target is handed on and
// refused by the system; a value with no target at all makes no call.
void MegafileQVK_SetPosition(REALobject instance, intptr_t, double value) {
  HANDLE file = DataOf(instance)->FileHandle;
  int64_t target = 0;
  if (!file || !ByteCountOf(value, &target)) return;
  MoveTo(file, target);
}

// ---- Methods ----

void MegafileQVK_Flush(REALobject) {}

// Up to `count` bytes as a new memory block of exactly the bytes read; nil when nothing came.
REALmemoryBlock MegafileQVK_ReadBlock(REALobject instance, int32_t count) {
  return static_cast<REALmemoryBlock>(ReadWrapped(instance, count, [](const void* b, int32_t n) {
    return static_cast<void*>(MemoryBlockFromBytes(b, n));
  }));
}

// The first `count` bytes of `data`. The block's size cannot be asked of the host: a count
// larger than the block is host code's fault, as with the host's own memory blocks.
void MegafileQVK_WriteBlock(REALobject instance, REALmemoryBlock data, int32_t count) {
  if (!data || count <= 0) return;
  if (const void* bytes = entry::memoryBlockGetPtr(data)) WriteRaw(DataOf(instance), count, bytes);
}

// Up to `count` bytes as a new string of no stated encoding; nil when nothing came.
REALstring MegafileQVK_Read(REALobject instance, int32_t count) {
  return static_cast<REALstring>(ReadWrapped(instance, count, [](const void* b, int32_t n) {
    return static_cast<void*>(BuildHostString(b, n, EncodingUnknown));
  }));
}

// The string's bytes as they stand: no length, no terminator, no change of encoding.
void MegafileQVK_Write(REALobject instance, REALstring data) {
  if (!data) return;
  if (!StringStorage(data)) return;  // a record without its text
  WriteRaw(DataOf(instance), StringLength(data), StringText(data));
}

// 0 to 255; 0 when no byte came.
int32_t MegafileQVK_ReadByte(REALobject instance) {
  uint32_t value = 0;
  return ReadOrdered(instance, 1, &value) ? static_cast<int32_t>(value) : 0;
}
void MegafileQVK_WriteByte(REALobject instance, int32_t data) {
  WriteOrdered(instance, 1, static_cast<uint32_t>(data));
}

// A signed 32-bit value; 0 when fewer than 4 bytes came.
int32_t MegafileQVK_ReadLong(REALobject instance) {
  uint32_t value = 0;
  return ReadOrdered(instance, 4, &value) ? static_cast<int32_t>(value) : 0;
}
void MegafileQVK_WriteLong(REALobject instance, int32_t data) {
  WriteOrdered(instance, 4, static_cast<uint32_t>(data));
}

// -32768 to 32767; 0 when fewer than 2 bytes came.
int32_t MegafileQVK_ReadShort(REALobject instance) {
  uint32_t value = 0;
  if (!ReadOrdered(instance, 2, &value)) return 0;
  return value >= 32768 ? static_cast<int32_t>(value) - 65536 : static_cast<int32_t>(value);
}
void MegafileQVK_WriteShort(REALobject instance, int32_t data) {
  WriteOrdered(instance, 2, static_cast<uint32_t>(data));
}

// A length byte L, then up to L bytes of text, in a fixed buffer of 256 bytes. Nil when no
// length byte came, when L is 0 or when no text came; the length byte stays consumed.
REALstring MegafileQVK_ReadPString(REALobject instance) {
  StreamData* data = DataOf(instance);
  unsigned char length = 0;
  unsigned char text[256];
  if (ReadRaw(data, 1, &length) < 1 || length == 0) return nullptr;
  int32_t n = ReadRaw(data, length, text);
  if (n <= 0) return nullptr;
  return BuildHostString(text, n < length ? n : length, EncodingUnknown);
}

// The length byte at the head of the string's storage and as many bytes of text as it says,
// in one WriteRaw; nothing at all for nil. The byte is the host's (for a text of more than
// 255 bytes too); it is held to the text's real length so that no byte beyond the text is
// read. A record without storage, or one that claims less than no text, has no text.
void MegafileQVK_WritePString(REALobject instance, REALstring data) {
  if (!data) return;
  const unsigned char* storage = StringStorage(data);
  int32_t textLength = storage ? StringLength(data) : 0;
  int32_t length = storage ? storage[0] : 0;
  if (length > textLength) length = textLength < 0 ? 0 : textLength;
  unsigned char form[256];
  form[0] = static_cast<unsigned char>(length);
  if (length > 0) memcpy(form + 1, storage + 1, static_cast<size_t>(length));
  WriteRaw(DataOf(instance), length + 1, form);
}

double MegafileQVK_Allocate(REALobject, double, int32_t) { return 0; }

}  // namespace

// ---- Tables ----

namespace {

PropertyDefinition gMegafileProperties[] = {
    QVK_READ_ONLY_PROPERTY("CanWrite", "Boolean", MegafileQVK_CanWrite),
    QVK_PROPERTY("NoCache", "Boolean", MegafileQVK_NoCache, MegafileQVK_SetNoCache),
    QVK_PROPERTY("LittleEndian", "Boolean", MegafileQVK_LittleEndian, MegafileQVK_SetLittleEndian),
    QVK_READ_ONLY_PROPERTY("EOF", "Boolean", MegafileQVK_EOF),
    QVK_PROPERTY("Length", "Double", MegafileQVK_Length, MegafileQVK_SetLength),
    QVK_PROPERTY("Position", "Double", MegafileQVK_Position, MegafileQVK_SetPosition),
};

MethodDefinition gMegafileMethods[] = {
    QVK_METHOD(MegafileQVK_Flush, "Flush"),
    QVK_METHOD(MegafileQVK_Close, "Close"),
    QVK_METHOD(MegafileQVK_ReadBlock, "ReadBlock(count as integer) as memoryblock"),
    QVK_METHOD(MegafileQVK_WriteBlock, "WriteBlock(data as memoryblock,count as integer)"),
    QVK_METHOD(MegafileQVK_Read, "Read(count as integer) as string"),
    QVK_METHOD(MegafileQVK_Write, "Write(data as string)"),
    QVK_METHOD(MegafileQVK_ReadByte, "ReadByte as Integer"),
    QVK_METHOD(MegafileQVK_WriteByte, "WriteByte(data as Integer)"),
    QVK_METHOD(MegafileQVK_ReadLong, "ReadLong as Integer"),
    QVK_METHOD(MegafileQVK_WriteLong, "WriteLong(data as Integer)"),
    QVK_METHOD(MegafileQVK_ReadShort, "ReadShort as Integer"),
    QVK_METHOD(MegafileQVK_WriteShort, "WriteShort(data as Integer)"),
    QVK_METHOD(MegafileQVK_ReadPString, "ReadPString as string"),
    QVK_METHOD(MegafileQVK_WritePString, "WritePString(data as string)"),
    QVK_METHOD(MegafileQVK_Allocate, "Allocate(count as double, flags as integer) as double"),
};

}  // namespace

ClassDefinition gMegafileDefinition =
    QVK_CLASS("MegafileQVK", nullptr, sizeof(StreamData), QVK_FN(MegafileQVK_Constructor),
              QVK_FN(MegafileQVK_Close), gMegafileProperties, QVK_COUNT(gMegafileProperties),
              gMegafileMethods, QVK_COUNT(gMegafileMethods));

ClassDefinition gResStreamDefinition =
    QVK_CLASS("ResStreamQVK", "MegafileQVK", 0, nullptr, nullptr, nullptr, 0, nullptr, 0);

}  // namespace qvk
