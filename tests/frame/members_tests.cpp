// Host code reaching the plug-in through its registered members: the shared Double accessors
// and direct fields of DirectorySizeQVK, which the host and the plug-in must find at the same
// place in the instance, and the path of a folder item as the frame asks the host for it.
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using host::AccessorForm;
using host::ObjectRef;
using host::Value;
using qvktest::HostTest;

class DirectorySizeMembers : public HostTest {
 protected:
  std::vector<std::string> propertiesOfForm(AccessorForm form, const char* type) {
    std::vector<std::string> names;
    for (const auto& p : h().findClass("DirectorySizeQVK")->properties)
      if (p.form == form && p.type == type) names.push_back(p.name);
    return names;
  }
  // Update with no folder: a failed run, which resets every size and count.
  bool updateWithoutFolder(const ObjectRef& o) {
    return h().call(o, "Update", {ObjectRef(), false, 0}).asBoolean();
  }
};

TEST_F(DirectorySizeMembers, SharedDoubleAccessorsReadBackWhatHostCodeWrote) {
  ObjectRef o = h().newInstance("DirectorySizeQVK");
  std::vector<std::string> doubles = propertiesOfForm(AccessorForm::Shared, "Double");
  ASSERT_EQ(doubles.size(), 18u);
  for (size_t i = 0; i < doubles.size(); ++i)  // distinct values: a shared offset would show
    h().set(o, doubles[i], Value(1.5 + static_cast<double>(i) * 4294967296.0));
  for (size_t i = 0; i < doubles.size(); ++i)
    EXPECT_EQ(h().get(o, doubles[i]).asDouble(), 1.5 + static_cast<double>(i) * 4294967296.0)
        << doubles[i];
  EXPECT_EQ(h().get(o, "ItemCount").asInteger(), 0);  // the integers between them untouched
}

TEST_F(DirectorySizeMembers, DirectFieldsAreTheFieldsThePlugInUses) {
  ObjectRef o = h().newInstance("DirectorySizeQVK");
  std::vector<std::string> integers = propertiesOfForm(AccessorForm::Direct, "Integer");
  ASSERT_EQ(integers.size(), 9u);
  for (size_t i = 0; i < integers.size(); ++i) h().set(o, integers[i], Value(int(100 + i)));
  h().set(o, "Cancel", Value(true));
  h().set(o, "VisiblePhysicalTotalSize", Value(7.0));
  for (size_t i = 0; i < integers.size(); ++i)
    EXPECT_EQ(h().get(o, integers[i]).asInteger(), int(100 + i)) << integers[i];

  EXPECT_FALSE(updateWithoutFolder(o));  // the plug-in resets the fields host code wrote
  for (const std::string& name : integers) EXPECT_EQ(h().get(o, name).asInteger(), 0) << name;
  EXPECT_FALSE(h().get(o, "Cancel").asBoolean());
  EXPECT_EQ(h().get(o, "VisiblePhysicalTotalSize").asDouble(), 0.0);
}

TEST_F(DirectorySizeMembers, BooleanDirectFieldIsWrittenByTheHostAloneAndKeptByARun) {
  ObjectRef o = h().newInstance("DirectorySizeQVK");
  h().resetCounts();
  h().set(o, "IgnoreHiddenFolderContent", Value(true));
  EXPECT_TRUE(h().get(o, "IgnoreHiddenFolderContent").asBoolean());
  EXPECT_EQ(h().called("REALLockObject") + h().called("REALUnlockObject"), 0);
  // One byte wide: the Integer fields around it keep their values.
  EXPECT_EQ(h().get(o, "VisibleFilesCount").asInteger(), 0);

  EXPECT_FALSE(updateWithoutFolder(o));
  EXPECT_TRUE(h().get(o, "IgnoreHiddenFolderContent").asBoolean());  // no run changes it
  h().set(o, "IgnoreHiddenFolderContent", Value(false));
  EXPECT_FALSE(h().get(o, "IgnoreHiddenFolderContent").asBoolean());
}

TEST_F(DirectorySizeMembers, FolderitemDirectFieldHoldsAReferenceThePlugInReleases) {
  qvktest::TempDir dir;
  ObjectRef folder = h().folderItem(dir.path());
  ObjectRef o = h().newInstance("DirectorySizeQVK");
  h().set(o, "Directory", Value(folder));
  EXPECT_EQ(h().refCount(folder), 2);
  {
    Value held = h().get(o, "Directory");
    EXPECT_EQ(held.object, folder);
    EXPECT_EQ(h().refCount(folder), 3);
  }
  h().call(o, "Close");  // releases Directory
  EXPECT_EQ(h().refCount(folder), 1);
  EXPECT_TRUE(h().get(o, "Directory").isNil());
  h().call(o, "Close");  // a second Close does nothing
  EXPECT_EQ(h().refCount(folder), 1);
}

TEST_F(DirectorySizeMembers, ReleasingTheObjectReleasesItsDirectory) {
  qvktest::TempDir dir;
  ObjectRef folder = h().folderItem(dir.path());
  ObjectRef o = h().newInstance("DirectorySizeQVK");
  h().set(o, "Directory", Value(folder));
  o.reset();  // the destructor is Close
  EXPECT_EQ(h().refCount(folder), 1);
}

// The path of a folder item, as a run asks the host for it: once, converted to the encoding of
// the "System" font from version 5.0 on, and every string released.
TEST_F(DirectorySizeMembers, RunAsksForThePathAndReleasesIt) {
  qvktest::TempDir dir;
  ObjectRef folder = h().folderItem(dir.path());
  ObjectRef o = h().newInstance("DirectorySizeQVK");
  h().resetCounts();
  h().call(o, "Update", {folder, false, 0});
  EXPECT_EQ(h().called("REALpathFromFolderItem"), 1);
  EXPECT_EQ(h().called("REALGetFontEncoding"), 1);
  EXPECT_EQ(h().called("REALConvertString"), 1);
  EXPECT_EQ(h().liveStrings(), 0);
  EXPECT_EQ(h().get(o, "Directory").object, folder);
}

TEST_F(DirectorySizeMembers, RunWithoutAPathFailsAndLeaksNothing) {
  qvktest::TempDir dir;
  ObjectRef folder = h().folderItem(dir.path());
  ObjectRef o = h().newInstance("DirectorySizeQVK");
  h().failCall(host::Failable::REALpathFromFolderItem, 1);
  EXPECT_FALSE(h().call(o, "Update", {folder, false, 0}).asBoolean());
  EXPECT_EQ(h().liveStrings(), 0);
}

}  // namespace
