// MegafileQVK: the stream's handlers, and at the bottom its class definition and tables and
// that of its empty subclass ResStreamQVK.
#include "plugin/stream/stream.h"

#include "plugin/frame/definitions.h"
#include "plugin/frame/host_entries.h"
#include "plugin/frame/strings.h"
#include "plugin/frame/win32_calls.h"

namespace qvk {
namespace {

StreamData* DataOf(REALobject instance) {
  return ClassDataOf<StreamData>(instance, gMegafileDefinition);
}

// ---- Constructor, destructor ----

void MegafileQVK_Constructor(REALobject instance) { (void)DataOf(instance); }
void MegafileQVK_Close(REALobject instance) { (void)instance; }

// ---- Properties ----

bool MegafileQVK_GetCanWrite(REALobject instance, intptr_t) { (void)instance; return false; }
bool MegafileQVK_GetNoCache(REALobject instance, intptr_t) { (void)instance; return false; }
void MegafileQVK_SetNoCache(REALobject instance, intptr_t, int32_t value) { (void)instance; (void)value; }
bool MegafileQVK_GetLittleEndian(REALobject instance, intptr_t) { (void)instance; return false; }
void MegafileQVK_SetLittleEndian(REALobject instance, intptr_t, int32_t value) { (void)instance; (void)value; }
bool MegafileQVK_GetEOF(REALobject instance, intptr_t) { (void)instance; return true; }
double MegafileQVK_GetLength(REALobject instance, intptr_t) { (void)instance; return 0; }
void MegafileQVK_SetLength(REALobject instance, intptr_t, double value) { (void)instance; (void)value; }
double MegafileQVK_GetPosition(REALobject instance, intptr_t) { (void)instance; return 0; }
void MegafileQVK_SetPosition(REALobject instance, intptr_t, double value) { (void)instance; (void)value; }

// ---- Methods ----

void MegafileQVK_Flush(REALobject) {}
REALmemoryBlock MegafileQVK_ReadBlock(REALobject, int32_t) { return nullptr; }
void MegafileQVK_WriteBlock(REALobject, REALmemoryBlock, int32_t) {}
REALstring MegafileQVK_Read(REALobject, int32_t) { return nullptr; }
void MegafileQVK_Write(REALobject, REALstring) {}
int32_t MegafileQVK_ReadByte(REALobject) { return 0; }
void MegafileQVK_WriteByte(REALobject, int32_t) {}
int32_t MegafileQVK_ReadLong(REALobject) { return 0; }
void MegafileQVK_WriteLong(REALobject, int32_t) {}
int32_t MegafileQVK_ReadShort(REALobject) { return 0; }
void MegafileQVK_WriteShort(REALobject, int32_t) {}
REALstring MegafileQVK_ReadPString(REALobject) { return nullptr; }
void MegafileQVK_WritePString(REALobject, REALstring) {}
double MegafileQVK_Allocate(REALobject, double, int32_t) { return 0; }

}  // namespace

// ---- folderitem extension methods ----

REALobject folderitem_OpenAsMegafileQVK(REALfolderItem, int32_t) { return nullptr; }
REALobject folderitem_CreateMegafileQVK(REALfolderItem, REALstring, REALstring) { return nullptr; }
REALobject folderitem_OpenAsResStreamQVK(REALfolderItem, int32_t) { return nullptr; }
REALobject folderitem_CreateResStreamQVK(REALfolderItem, REALstring, REALstring) { return nullptr; }

// ---- Tables ----

namespace {

PropertyDefinition gMegafileProperties[] = {
    QVK_PROPERTY("CanWrite", "Boolean", QVK_FN(MegafileQVK_GetCanWrite), nullptr, 0),
    QVK_PROPERTY("NoCache", "Boolean", QVK_FN(MegafileQVK_GetNoCache), QVK_FN(MegafileQVK_SetNoCache), 0),
    QVK_PROPERTY("LittleEndian", "Boolean", QVK_FN(MegafileQVK_GetLittleEndian), QVK_FN(MegafileQVK_SetLittleEndian), 0),
    QVK_PROPERTY("EOF", "Boolean", QVK_FN(MegafileQVK_GetEOF), nullptr, 0),
    QVK_PROPERTY("Length", "Double", QVK_FN(MegafileQVK_GetLength), QVK_FN(MegafileQVK_SetLength), 0),
    QVK_PROPERTY("Position", "Double", QVK_FN(MegafileQVK_GetPosition), QVK_FN(MegafileQVK_SetPosition), 0),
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

ClassDefinition gResStreamDefinition = QVK_CLASS("ResStreamQVK", "MegafileQVK", 0, nullptr,
                                                 nullptr, nullptr, 0, nullptr, 0);

}  // namespace qvk
