// The records the host reads from and writes into the plug-in, in the host's own words.
//
// Every field is 32 bits wide on the 32-bit host; natively the same fields at pointer width.
// Sections: the string record; the definition records; the calls across the boundary.
#pragma once

#include <cstdint>

namespace host::wire {

// ---- The string record --------------------------------------------------------------------
// The plug-in reads the second field (the storage) and the fourth (the byte length); the first,
// third and fifth are the host's own.
struct String {
  intptr_t refs;           // references held
  unsigned char* storage;  // length byte (capped at 255), text, zero byte
  intptr_t allocated;      // bytes of storage allocated
  intptr_t length;         // bytes of text
  intptr_t encoding;       // encoding value
};

// ---- Definition records -------------------------------------------------------------------
struct Property {
  const char* group;  // null
  const char* name;
  const char* type;  // "Boolean", "Integer", "Double", "Folderitem"
  intptr_t flags;    // 6
  void* getter;      // function, or all bits set for direct field access
  void* setter;      // function, null (read only), or all bits set
  intptr_t param;    // handed to both accessors
  void* editor;      // null
  intptr_t enumerationCount;
  void* enumerationEntries;
};

struct Method {
  void* function;
  void* setterFunction;  // null
  const char* declaration;
  intptr_t flags;  // 4
};

struct LegacyMethod {  // what a host older than 5.9 reads
  void* function;
  void* setterFunction;
  const char* declaration;
};

struct ClassDefinition {
  intptr_t version;  // 8
  const char* name;
  const char* superName;
  intptr_t dataSize;
  intptr_t systemField;  // the host writes the class data offset here
  void* constructor;
  void* destructor;
  Property* properties;
  intptr_t propertyCount;
  void* methods;  // Method*, or LegacyMethod* below 5.9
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

static_assert(sizeof(void*) != 4 || sizeof(ClassDefinition) == 84, "record layout");
static_assert(sizeof(void*) != 4 || sizeof(Property) == 40, "record layout");
static_assert(sizeof(void*) != 4 || sizeof(Method) == 16, "record layout");
static_assert(sizeof(void*) != 4 || sizeof(LegacyMethod) == 12, "record layout");
static_assert(sizeof(void*) != 4 || sizeof(String) == 20, "record layout");

constexpr intptr_t kDefinitionVersion = 8;
constexpr intptr_t kDefinitionFlags = 4;
constexpr intptr_t kPropertyFlags = 6;
constexpr intptr_t kMethodFlags = 4;
inline void* directField() { return reinterpret_cast<void*>(static_cast<intptr_t>(-1)); }

typedef void* (*EntryResolver)(const char* name);
typedef void (*PluginMain)(EntryResolver resolver);

}  // namespace host::wire
