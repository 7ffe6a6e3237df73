// The host's records, as the plug-in fills and reads them.
//
// Sections: host references; the host string record; the definition records of a class, its
// properties and its methods; the entry resolver and the export. Every field is 32 bits wide
// on the 32-bit host; the native build keeps the same fields at the platform's pointer width.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "plugin/frame/signatures.h"

namespace qvk {

// ---- Host references --------------------------------------------------------------------------
// REALobject, REALfolderItem, REALmemoryBlock and REALstring, and the host's Boolean, are in
// signatures.h, with the check of each handler against its declaration.

typedef void (*REALproc)(void);  // any function, as a table field holds it
#define QVK_FN(f) reinterpret_cast<::qvk::REALproc>(f)
#define QVK_DIRECT_FIELD reinterpret_cast<::qvk::REALproc>(static_cast<intptr_t>(-1))

// ---- The host string record -------------------------------------------------------------------
// The plug-in reads the second field, the storage, and the fourth, the text's byte length. The
// storage's first byte holds the length as one byte; the text follows and ends with a zero byte.
// The first (the references), the third (the storage's allocated length) and the fifth (the
// encoding) are the host's own.
struct HostStringRecord {
  intptr_t hostField1;           // the host's
  const unsigned char* storage;  // length byte, text, zero byte
  intptr_t hostField3;           // the host's
  intptr_t length;               // bytes of text
  intptr_t hostField5;           // the host's
};

// ---- Definition records -----------------------------------------------------------------------

struct PropertyDefinition {
  const char* group;               // null in every record
  const char* name;                // the name host code sees
  const char* type;                // "Boolean", "Integer", "Double" or "Folderitem"
  intptr_t flags;                  // 6 in every record
  REALproc getter;                 // own or shared getter, or QVK_DIRECT_FIELD
  REALproc setter;                 // null when read only, or QVK_DIRECT_FIELD
  intptr_t param;                  // field offset for shared and direct access, else 0
  REALproc editor;                 // null
  intptr_t enumerationCount;       // 0
  const void* enumerationEntries;  // null
};

struct MethodDefinition {
  REALproc function;        // the handler
  REALproc setterFunction;  // null in every record
  const char* declaration;  // the signature in the host's language
  intptr_t flags;           // 4 in every record
};

struct LegacyMethodDefinition {  // what a host older than 5.9 reads
  REALproc function;
  REALproc setterFunction;
  const char* declaration;
};

struct ClassDefinition {
  intptr_t version;       // 8
  const char* name;       // class name; "folderitem" for the extension
  const char* superName;  // superclass, or null
  intptr_t dataSize;      // bytes of class data in every instance
  intptr_t systemField;   // the host writes the class data offset here
  REALproc constructor;
  REALproc destructor;
  PropertyDefinition* properties;
  intptr_t propertyCount;
  void* methods;  // MethodDefinition*, or LegacyMethodDefinition* before 5.9
  intptr_t methodCount;
  void* events;
  intptr_t eventCount;
  void* eventInstances;
  intptr_t eventInstanceCount;
  const char* interfaces;
  void* bindings;
  intptr_t bindingCount;
  void* constants;
  intptr_t constantCount;
  intptr_t flags;  // 4
};

static_assert(sizeof(void*) != 4 || sizeof(ClassDefinition) == 84, "host record layout");
static_assert(sizeof(void*) != 4 || sizeof(PropertyDefinition) == 40, "host record layout");
static_assert(sizeof(void*) != 4 || sizeof(MethodDefinition) == 16, "host record layout");
static_assert(sizeof(void*) != 4 || sizeof(LegacyMethodDefinition) == 12, "host record layout");
static_assert(sizeof(void*) != 4 || sizeof(HostStringRecord) == 20, "host record layout");

constexpr intptr_t kDefinitionVersion = 8;
constexpr intptr_t kDefinitionFlags = 4;
constexpr intptr_t kPropertyFlags = 6;
constexpr intptr_t kMethodFlags = 4;

// A class definition with the fields every one of ours shares.
#define QVK_CLASS(name, super, dataSize, ctor, dtor, props, nprops, methods, nmethods)             \
  {                                                                                                \
    ::qvk::kDefinitionVersion, name, super, dataSize, 0, ctor, dtor, props, nprops, methods,       \
        nmethods, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, ::qvk::kDefinitionFlags \
  }
// A method row; the compiler refuses a handler whose C++ signature disagrees with the
// declaration (signatures.h).
#define QVK_METHOD(fn, declaration)                                                       \
  {                                                                                       \
    QVK_FN((::qvk::signature::Method<&fn, declaration>::function)), nullptr, declaration, \
        ::qvk::kMethodFlags                                                               \
  }

// Property rows, one for each accessor form the host knows: own accessors (a getter, and a
// setter unless read only), shared accessors (a pair that finds the field at the record's
// param), and direct access by the host to a field of the class data. Each accessor's C++
// signature, and a direct field's C++ type, is checked against the property's type.
#define QVK_PROPERTY_RECORD(name, type, getter, setter, param) \
  { nullptr, name, type, ::qvk::kPropertyFlags, getter, setter, param, nullptr, 0, nullptr }
#define QVK_GETTER(type, getter) QVK_FN((::qvk::signature::Getter<&getter, type>::function))
#define QVK_SETTER(type, setter) QVK_FN((::qvk::signature::Setter<&setter, type>::function))
#define QVK_PROPERTY(name, type, getter, setter) \
  QVK_PROPERTY_RECORD(name, type, QVK_GETTER(type, getter), QVK_SETTER(type, setter), 0)
#define QVK_READ_ONLY_PROPERTY(name, type, getter) \
  QVK_PROPERTY_RECORD(name, type, QVK_GETTER(type, getter), nullptr, 0)
#define QVK_SHARED_PROPERTY(name, type, getter, setter, offset) \
  QVK_PROPERTY_RECORD(name, type, QVK_GETTER(type, getter), QVK_SETTER(type, setter), offset)
#define QVK_DIRECT_PROPERTY(name, type, Data, field)  \
  QVK_PROPERTY_RECORD(                                \
      name, type, QVK_DIRECT_FIELD, QVK_DIRECT_FIELD, \
      (::qvk::signature::Field<decltype(Data::field), type, offsetof(Data, field)>::offset))

#define QVK_COUNT(table) static_cast<intptr_t>(sizeof(table) / sizeof((table)[0]))

// The class data of an instance: its address plus the offset the host wrote into the system
// field of the class's definition, read afresh at each use.
template <class Data>
inline Data* ClassDataOf(REALobject instance, const ClassDefinition& definition) {
  return reinterpret_cast<Data*>(reinterpret_cast<char*>(instance) + definition.systemField);
}

// ---- The entry resolver -----------------------------------------------------------------------
typedef void* (*EntryResolver)(const char* entryName);

}  // namespace qvk
