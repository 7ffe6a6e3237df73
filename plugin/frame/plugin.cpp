// The export REALPluginMain, the registration of the five definitions, and the folderitem
// extension's method table.
//
// Sections: registration; the export; the folderitem extension (at the bottom).
#include <stdlib.h>

#include "plugin/frame/checks.h"
#include "plugin/frame/definitions.h"
#include "plugin/frame/host_entries.h"

namespace qvk {
namespace {

constexpr int32_t kInterfaceVersion = 8;
constexpr double kFourFieldRecordsVersion = 5.9;

// Bytes of the definition's three-field method records: one byte at least, for malloc.
size_t LegacyTableBytes(const ClassDefinition* definition) {
  size_t count = static_cast<size_t>(definition->methodCount);
  return count ? count * sizeof(LegacyMethodDefinition) : 1;
}

// Copies the definition's four-field method records into `legacy`, three fields each, and
// gives the definition that table in their place.
void OfferLegacyMethods(ClassDefinition* definition, LegacyMethodDefinition* legacy) {
  const auto* modern = static_cast<const MethodDefinition*>(definition->methods);
  for (intptr_t i = 0; i < definition->methodCount; ++i)
    legacy[i] = {modern[i].function, modern[i].setterFunction, modern[i].declaration};
  definition->methods = legacy;
}

// One registration step: the host version is read afresh, not from the cache. A host older
// than 5.9 is given the three-field records; when they cannot be had, the definition is not
// handed over at all, as the host would misread the four-field table.
template <class RegisterEntry>
void Register(ClassDefinition* definition, RegisterEntry hostEntry) {
  if (entry::REALGetRBVersion() < kFourFieldRecordsVersion) {
    // From the C library's heap, never released. The host's failures reach its own entries and
    // the Windows calls, not malloc, which refuses a few bytes only when the host's process has
    // run out of memory: no test brings that about.
    auto* legacy = static_cast<LegacyMethodDefinition*>(malloc(LegacyTableBytes(definition)));
    if (NEVER(!legacy)) return;
    OfferLegacyMethods(definition, legacy);
  }
  hostEntry(definition);  // does nothing when the host lacks the entry
}

}  // namespace
}  // namespace qvk

extern "C" QVK_EXPORT void REALPluginMain(qvk::EntryResolver resolver) {
  using namespace qvk;
  SetEntryResolver(resolver);
  if (auto announce = reinterpret_cast<void (*)(int32_t)>(ResolveUncached("RegisterPluginVersion")))
    announce(kInterfaceVersion);
  Register(&gMegafileDefinition, entry::PluginRegisterClass);
  Register(&gResStreamDefinition, entry::PluginRegisterClass);
  Register(&gDirectorySizeDefinition, entry::PluginRegisterClass);
  Register(&gFileListDefinition, entry::PluginRegisterClass);
  Register(&gFolderItemExtension, entry::PluginRegisterClassExtension);
}

namespace qvk {
namespace {

MethodDefinition gFolderItemMethods[] = {
    QVK_METHOD(
        folderitem_CalculateDirectorySizeQVK,
        "CalculateDirectorySizeQVK(recursive as boolean, ticks as integer) as DirectorySizeQVK"),
    QVK_METHOD(folderitem_PhysicalFileDataLengthQVK, "PhysicalFileDataLengthQVK as double"),
    QVK_METHOD(folderitem_LogicalFileDataLengthQVK, "LogicalFileDataLengthQVK as double"),
    QVK_METHOD(folderitem_PhysicalFileResLengthQVK, "PhysicalFileResLengthQVK as double"),
    QVK_METHOD(folderitem_LogicalFileResLengthQVK, "LogicalFileResLengthQVK as double"),
    QVK_METHOD(folderitem_PhysicalFileTotalLengthQVK, "PhysicalFileTotalLengthQVK as double"),
    QVK_METHOD(folderitem_LogicalFileTotalLengthQVK, "LogicalFileTotalLengthQVK as double"),
    QVK_METHOD(folderitem_OpenAsMegafileQVK, "OpenAsMegafileQVK(write as Boolean) as MegafileQVK"),
    QVK_METHOD(folderitem_CreateMegafileQVK,
               "CreateMegafileQVK(MacType as string, MacCreator as string) as MegafileQVK"),
    QVK_METHOD(folderitem_IsCompressedFileQVK, "IsCompressedFileQVK as boolean"),
    QVK_METHOD(folderitem_IsEncryptedFileQVK, "IsEncryptedFileQVK as boolean"),
    QVK_METHOD(folderitem_CompressedFileLengthQVK, "CompressedFileLengthQVK as double"),
    QVK_METHOD(folderitem_OpenAsResStreamQVK,
               "OpenAsResStreamQVK(write as Boolean) as ResStreamQVK"),
    QVK_METHOD(folderitem_CreateResStreamQVK,
               "CreateResStreamQVK(MacType as string, MacCreator as string) as ResStreamQVK"),
    QVK_METHOD(folderitem_DeleteResourceForkQVK, "DeleteResourceForkQVK"),
    QVK_METHOD(folderitem_DeleteDataForkQVK, "DeleteDataForkQVK"),
};

}  // namespace

ClassDefinition gFolderItemExtension =
    QVK_CLASS("folderitem", nullptr, 0, nullptr, nullptr, nullptr, 0, gFolderItemMethods,
              QVK_COUNT(gFolderItemMethods));

}  // namespace qvk
