// The five definitions as the host receives them: order, member tables exactly as declared,
// accessor forms and field offsets, the announced interface version, the legacy three-field
// method records below 5.9, and hosts that lack the entries registration uses.
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using host::AccessorForm;
using host::ClassInfo;
using qvktest::HostTest;

// ---- The expected tables ------------------------------------------------------------------

struct ExpectedClass {
  const char* name;
  const char* superName;  // "" for none
  bool extension;
  size_t properties, methods;
};

const ExpectedClass kClasses[] = {
    {"MegafileQVK", "", false, 6, 15},      {"ResStreamQVK", "MegafileQVK", false, 0, 0},
    {"DirectorySizeQVK", "", false, 30, 2}, {"FileListQVK", "", false, 2, 19},
    {"folderitem", "", true, 0, 16},
};

const std::vector<std::string> kMegafileMethods = {
    "Flush",
    "Close",
    "ReadBlock(count as integer) as memoryblock",
    "WriteBlock(data as memoryblock,count as integer)",
    "Read(count as integer) as string",
    "Write(data as string)",
    "ReadByte as Integer",
    "WriteByte(data as Integer)",
    "ReadLong as Integer",
    "WriteLong(data as Integer)",
    "ReadShort as Integer",
    "WriteShort(data as Integer)",
    "ReadPString as string",
    "WritePString(data as string)",
    "Allocate(count as double, flags as integer) as double",
};

const std::vector<std::string> kDirectorySizeMethods = {
    "Update(folder as folderitem, recursive as boolean, ticks as integer) as boolean",
    "Close",
};

const std::vector<std::string> kFileListMethods = {
    "FSSpec(index as integer) as memoryblock",
    "FSRef(index as integer) as memoryblock",
    "HFSUniStr255(index as integer) as memoryblock",
    "Creator(index as integer) as string",
    "Type(index as integer) as string",
    "Name(index as integer) as string",
    "DisplayName(index as integer) as string",
    "Visible(index as integer) as boolean",
    "Directory(index as integer) as boolean",
    "Item(index as integer) as folderitem",
    "PhysicalDataLength(index as integer) as double",
    "LogicalDataLength(index as integer) as double",
    "PhysicalResourceLength(index as integer) as double",
    "LogicalResourceLength(index as integer) as double",
    "Close",
    "FileListQVK(folder as folderitem)",
    "FileListQVK",
    "CreationDate(index as integer) as double",
    "ModificationDate(index as integer) as double",
};

const std::vector<std::string> kFolderItemMethods = {
    "CalculateDirectorySizeQVK(recursive as boolean, ticks as integer) as DirectorySizeQVK",
    "PhysicalFileDataLengthQVK as double",
    "LogicalFileDataLengthQVK as double",
    "PhysicalFileResLengthQVK as double",
    "LogicalFileResLengthQVK as double",
    "PhysicalFileTotalLengthQVK as double",
    "LogicalFileTotalLengthQVK as double",
    "OpenAsMegafileQVK(write as Boolean) as MegafileQVK",
    "CreateMegafileQVK(MacType as string, MacCreator as string) as MegafileQVK",
    "IsCompressedFileQVK as boolean",
    "IsEncryptedFileQVK as boolean",
    "CompressedFileLengthQVK as double",
    "OpenAsResStreamQVK(write as Boolean) as ResStreamQVK",
    "CreateResStreamQVK(MacType as string, MacCreator as string) as ResStreamQVK",
    "DeleteResourceForkQVK",
    "DeleteDataForkQVK",
};

const std::vector<std::string>& methodsOf(const std::string& name) {
  static const std::vector<std::string> none;
  if (name == "MegafileQVK") return kMegafileMethods;
  if (name == "DirectorySizeQVK") return kDirectorySizeMethods;
  if (name == "FileListQVK") return kFileListMethods;
  if (name == "folderitem") return kFolderItemMethods;
  return none;
}

// The class data layouts, field by field in their documented order, for the field offsets
// that the shared and direct properties carry as param. A double is 8-byte aligned, as the DLL
// lays it out, also where the platform's own rule is 4 (i386).
struct DirectorySizeLayout {
  alignas(8) double PhysicalTotalSize, LogicalTotalSize, VisiblePhysicalTotalSize,
      VisibleLogicalTotalSize, HiddenPhysicalTotalSize, HiddenLogicalTotalSize,
      PhysicalDataForkSize, LogicalDataForkSize, PhysicalResourceForkSize, LogicalResourceForkSize;
  int32_t ItemCount, FolderCount, FilesCount, HiddenItemCount, VisibleItemCount;
  alignas(8) double VisiblePhysicalDataForkSize, VisibleLogicalDataForkSize,
      VisiblePhysicalResourceForkSize, VisibleLogicalResourceForkSize, HiddenPhysicalDataForkSize,
      HiddenLogicalDataForkSize, HiddenPhysicalResourceForkSize, HiddenLogicalResourceForkSize;
  uint8_t Cancel;
  void* Directory;
  int32_t YieldTicks;
  uint8_t IgnoreHiddenFolderContent;
  int32_t LastYieldTick, HiddenFilesCount, HiddenFolderCount, VisibleFilesCount, VisibleFolderCount;
};

struct FileListLayout {
  int32_t Capacity, Count;
  void* Entries;
  void* Folder;
};

struct ExpectedProperty {
  const char* name;
  const char* type;
  AccessorForm form;
  bool readOnly;
  intptr_t param;
};

#define QVK_OWN(name, type, readOnly) \
  { name, type, AccessorForm::Own, readOnly, 0 }
#define QVK_SHARED(field) \
  { #field, "Double", AccessorForm::Shared, false, offsetof(DirectorySizeLayout, field) }
#define QVK_DIRECT(layout, field, type) \
  { #field, type, AccessorForm::Direct, false, offsetof(layout, field) }

const std::vector<ExpectedProperty> kMegafileProperties = {
    QVK_OWN("CanWrite", "Boolean", true),      QVK_OWN("NoCache", "Boolean", false),
    QVK_OWN("LittleEndian", "Boolean", false), QVK_OWN("EOF", "Boolean", true),
    QVK_OWN("Length", "Double", false),        QVK_OWN("Position", "Double", false),
};

const std::vector<ExpectedProperty> kDirectorySizeProperties = {
    QVK_SHARED(PhysicalDataForkSize),
    QVK_SHARED(LogicalDataForkSize),
    QVK_SHARED(PhysicalResourceForkSize),
    QVK_SHARED(LogicalResourceForkSize),
    QVK_SHARED(PhysicalTotalSize),
    QVK_SHARED(LogicalTotalSize),
    QVK_SHARED(HiddenPhysicalDataForkSize),
    QVK_SHARED(HiddenLogicalDataForkSize),
    QVK_SHARED(HiddenPhysicalResourceForkSize),
    QVK_SHARED(HiddenLogicalResourceForkSize),
    QVK_SHARED(HiddenPhysicalTotalSize),
    QVK_SHARED(HiddenLogicalTotalSize),
    QVK_SHARED(VisiblePhysicalDataForkSize),
    QVK_SHARED(VisibleLogicalDataForkSize),
    QVK_SHARED(VisiblePhysicalResourceForkSize),
    QVK_SHARED(VisibleLogicalResourceForkSize),
    QVK_SHARED(VisiblePhysicalTotalSize),
    QVK_SHARED(VisibleLogicalTotalSize),
    QVK_DIRECT(DirectorySizeLayout, Directory, "Folderitem"),
    QVK_DIRECT(DirectorySizeLayout, FolderCount, "Integer"),
    QVK_DIRECT(DirectorySizeLayout, ItemCount, "Integer"),
    QVK_DIRECT(DirectorySizeLayout, FilesCount, "Integer"),
    QVK_DIRECT(DirectorySizeLayout, Cancel, "Boolean"),
    QVK_DIRECT(DirectorySizeLayout, HiddenFolderCount, "Integer"),
    QVK_DIRECT(DirectorySizeLayout, HiddenItemCount, "Integer"),
    QVK_DIRECT(DirectorySizeLayout, HiddenFilesCount, "Integer"),
    QVK_DIRECT(DirectorySizeLayout, VisibleFolderCount, "Integer"),
    QVK_DIRECT(DirectorySizeLayout, VisibleItemCount, "Integer"),
    QVK_DIRECT(DirectorySizeLayout, VisibleFilesCount, "Integer"),
    QVK_DIRECT(DirectorySizeLayout, IgnoreHiddenFolderContent, "Boolean"),
};

const std::vector<ExpectedProperty> kFileListProperties = {
    QVK_DIRECT(FileListLayout, Folder, "Folderitem"),
    QVK_DIRECT(FileListLayout, Count, "Integer"),
};

#undef QVK_OWN
#undef QVK_SHARED
#undef QVK_DIRECT

const std::vector<ExpectedProperty>& propertiesOf(const std::string& name) {
  static const std::vector<ExpectedProperty> none;
  if (name == "MegafileQVK") return kMegafileProperties;
  if (name == "DirectorySizeQVK") return kDirectorySizeProperties;
  if (name == "FileListQVK") return kFileListProperties;
  return none;
}

std::vector<std::string> namesOf(const std::vector<ClassInfo>& classes) {
  std::vector<std::string> names;
  for (const ClassInfo& c : classes) names.push_back(c.name);
  return names;
}

std::vector<std::string> declarationsOf(const ClassInfo& c) {
  std::vector<std::string> out;
  for (const auto& m : c.methods) out.push_back(m.declaration);
  return out;
}

host::HostOptions without(const std::string& entry) {
  host::HostOptions o;
  o.withheld = {entry};
  return o;
}

host::HostOptions atVersion(double version) {
  host::HostOptions o;
  o.version = version;
  return o;
}

// ---- Definitions on a current host --------------------------------------------------------

using Registration = HostTest;

TEST_F(Registration, FiveDefinitionsArriveInOrderWithTheirCounts) {
  ASSERT_EQ(namesOf(h().classes()),
            (std::vector<std::string>{"MegafileQVK", "ResStreamQVK", "DirectorySizeQVK",
                                      "FileListQVK", "folderitem"}));
  for (size_t i = 0; i < std::size(kClasses); ++i) {
    const ClassInfo& c = h().classes()[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.superName, kClasses[i].superName);
    EXPECT_EQ(c.extension, kClasses[i].extension);
    EXPECT_EQ(c.properties.size(), kClasses[i].properties);
    EXPECT_EQ(c.methods.size(), kClasses[i].methods);
    EXPECT_EQ(c.version, 8);
    EXPECT_EQ(c.flags, 4);
    EXPECT_FALSE(c.legacyRecords);
  }
  EXPECT_EQ(h().called("PluginRegisterClass"), 4);
  EXPECT_EQ(h().called("PluginRegisterClassExtension"), 1);
}

TEST_F(Registration, MethodDeclarationsAreExactlyAsDeclaredWithFlags4) {
  for (const ClassInfo& c : h().classes()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(declarationsOf(c), methodsOf(c.name));
    for (const auto& m : c.methods) EXPECT_EQ(m.flags, 4) << m.declaration;
  }
}

TEST_F(Registration, PropertiesHaveTheirTypesAccessorFormsAndFieldOffsets) {
  for (const ClassInfo& c : h().classes()) {
    SCOPED_TRACE(c.name);
    const auto& expected = propertiesOf(c.name);
    ASSERT_EQ(c.properties.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      const auto& p = c.properties[i];
      SCOPED_TRACE(expected[i].name);
      EXPECT_EQ(p.name, expected[i].name);
      EXPECT_EQ(p.type, expected[i].type);
      EXPECT_EQ(p.form, expected[i].form);
      EXPECT_EQ(p.readOnly, expected[i].readOnly);
      EXPECT_EQ(p.param, expected[i].param);
      EXPECT_EQ(p.flags, 6);
    }
  }
}

TEST_F(Registration, ConstructorsAndDestructorsAreThoseOfTheTable) {
  struct Row {
    const char* name;
    bool constructor, destructor;
    const char* destructorMethod;  // the method the destructor is the same function as
  };
  const Row rows[] = {{"MegafileQVK", true, true, nullptr},
                      {"ResStreamQVK", false, false, nullptr},
                      {"DirectorySizeQVK", false, true, "Close"},
                      {"FileListQVK", false, true, "Close"},
                      {"folderitem", false, false, nullptr}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ClassInfo* c = h().findClass(row.name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->hasConstructor, row.constructor);
    EXPECT_EQ(c->hasDestructor, row.destructor);
    if (row.destructorMethod) {
      const host::MethodInfo* close = nullptr;
      for (const auto& m : c->methods)
        if (m.declaration == row.destructorMethod) close = &m;
      ASSERT_NE(close, nullptr);
      EXPECT_EQ(c->destructor, close->function);
    }
  }
}

TEST_F(Registration, ClassDataSitsBehindTheHeaderAndTheSuperclassData) {
  const ClassInfo* megafile = h().findClass("MegafileQVK");
  const ClassInfo* resStream = h().findClass("ResStreamQVK");
  ASSERT_TRUE(megafile && resStream);
  EXPECT_GT(megafile->dataSize, 0);
  EXPECT_EQ(resStream->dataSize, 0);
  EXPECT_GT(megafile->dataOffset, 0);
  EXPECT_GE(resStream->dataOffset, megafile->dataOffset + megafile->dataSize);
  EXPECT_EQ(h().findClass("DirectorySizeQVK")->dataSize,
            static_cast<intptr_t>(sizeof(DirectorySizeLayout)));
  EXPECT_GE(h().findClass("FileListQVK")->dataSize, static_cast<intptr_t>(sizeof(FileListLayout)));
}

TEST_F(Registration, AnnouncesInterfaceVersion8OnceAndNothingIsAmiss) {
  EXPECT_EQ(h().announcedVersions(), std::vector<int>{8});
  EXPECT_EQ(h().asked("RegisterPluginVersion"), 1);
  EXPECT_TRUE(h().problems().empty());
}

// ---- Host versions: three-field method records below 5.9 ----------------------------------

struct VersionCase {
  double version;
  bool legacy;
};

void PrintTo(const VersionCase& c, std::ostream* out) {  // not the raw bytes, padding included
  *out << "version " << c.version << (c.legacy ? ", three-field records" : ", four-field records");
}

class RegistrationAtVersion : public HostTest, public ::testing::WithParamInterface<VersionCase> {
 protected:
  host::HostOptions options() override {
    host::HostOptions o;
    o.version = GetParam().version;
    return o;
  }
};

TEST_P(RegistrationAtVersion, MethodRecordsHaveTheFormTheVersionReads) {
  ASSERT_EQ(h().classes().size(), 5u);
  for (const ClassInfo& c : h().classes()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.legacyRecords, GetParam().legacy);
    // Read with the stride the version implies, every declaration is still exact.
    EXPECT_EQ(declarationsOf(c), methodsOf(c.name));
  }
  EXPECT_EQ(h().findClass("ResStreamQVK")->methods.size(), 0u);
  EXPECT_EQ(h().called("REALGetRBVersion"), 5);  // read afresh for each definition
}

INSTANTIATE_TEST_SUITE_P(Versions, RegistrationAtVersion,
                         ::testing::Values(VersionCase{0.0, true}, VersionCase{4.9, true},
                                           VersionCase{5.89, true}, VersionCase{5.8999999999, true},
                                           VersionCase{5.9, false}, VersionCase{5.91, false},
                                           VersionCase{2008.0, false}));

// ---- Hosts that lack registration entries -------------------------------------------------

using RegistrationWithout = HostTest;

TEST_F(RegistrationWithout, RegisterPluginVersionStillGetsAllFive) {
  reload(without("RegisterPluginVersion"));
  EXPECT_EQ(namesOf(h().classes()).size(), 5u);
  EXPECT_TRUE(h().announcedVersions().empty());
  EXPECT_EQ(h().asked("RegisterPluginVersion"), 1);
}

TEST_F(RegistrationWithout, PluginRegisterClassAsksAgainForEveryClass) {
  reload(without("PluginRegisterClass"));
  EXPECT_EQ(namesOf(h().classes()), std::vector<std::string>{"folderitem"});
  EXPECT_EQ(h().asked("PluginRegisterClass"), 4);
  EXPECT_EQ(h().called("PluginRegisterClass"), 0);
}

TEST_F(RegistrationWithout, PluginRegisterClassExtensionRegistersTheFourClasses) {
  reload(without("PluginRegisterClassExtension"));
  EXPECT_EQ(namesOf(h().classes()), (std::vector<std::string>{"MegafileQVK", "ResStreamQVK",
                                                              "DirectorySizeQVK", "FileListQVK"}));
  EXPECT_EQ(h().findClass("folderitem"), nullptr);
}

TEST_F(RegistrationWithout, REALGetRBVersionHandsOverLegacyTablesEverywhere) {
  reload(without("REALGetRBVersion"));
  ASSERT_EQ(h().classes().size(), 5u);
  for (const ClassInfo& c : h().classes()) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.legacyRecords);  // the host reads three-field records below 5.9
    EXPECT_EQ(declarationsOf(c), methodsOf(c.name));
  }
}

// A host that calls REALPluginMain with no resolver has no entries: nothing is announced or
// handed over, and nothing is asked of the host.
TEST_F(RegistrationWithout, AResolverRegistersNothing) {
  host::HostOptions o;
  o.noResolver = true;
  reload(o);
  EXPECT_TRUE(h().classes().empty());
  EXPECT_TRUE(h().announcedVersions().empty());
  EXPECT_EQ(h().asked("RegisterPluginVersion") + h().asked("PluginRegisterClass"), 0);
  EXPECT_TRUE(h().problems().empty()) << h().leaks();
}

// Each Host loads the plug-in afresh: the tables a legacy host rewrote, and the system fields
// it wrote, do not reach the next one.
TEST_F(Registration, EveryHostGetsAFreshPlugIn) {
  reload(atVersion(5.0));
  ASSERT_TRUE(h().findClass("MegafileQVK")->legacyRecords);
  reload(atVersion(2008.0));
  for (const ClassInfo& c : h().classes()) {
    EXPECT_FALSE(c.legacyRecords);
    EXPECT_EQ(declarationsOf(c), methodsOf(c.name));
  }
  EXPECT_TRUE(h().problems().empty()) << h().leaks();
}

}  // namespace
