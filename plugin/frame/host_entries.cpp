// The entry cache, and the resolver behind it.
#include "plugin/frame/host_entries.h"

namespace qvk {
namespace {

EntryResolver gResolver = nullptr;  // set once by REALPluginMain

// The entries' names and their slots, by entry::Index: both come from the one list of entries.
const char* const kEntryNames[] = {
#define QVK_ENTRY_NAME(name, type) #name,
    QVK_HOST_ENTRIES(QVK_ENTRY_NAME)
#undef QVK_ENTRY_NAME
};
void* gEntryCache[QVK_COUNT(kEntryNames)];  // HostEntryCache: empty at load

}  // namespace

void SetEntryResolver(EntryResolver resolver) { gResolver = resolver; }

// A host that gave no resolver has no entries.
void* ResolveUncached(const char* entryName) { return gResolver ? gResolver(entryName) : nullptr; }

void* entry::Address(Index index) {
  if (!gEntryCache[index]) gEntryCache[index] = ResolveUncached(kEntryNames[index]);
  return gEntryCache[index];
}

}  // namespace qvk
