// The DLL's version resource, read as Explorer's properties sheet and installers read it
// (GetFileVersionInfo), agrees with the project's version number and the licence.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::wstring besideThisProgram(const wchar_t* name) {
  wchar_t exe[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring path(exe, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

class VersionResource : public ::testing::Test {
 protected:
  void SetUp() override {
    std::wstring dll = besideThisProgram(L"QVKFiles.dll");
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
    ASSERT_NE(size, 0u) << narrow(dll) << " has no version resource (error " << GetLastError()
                        << ")";
    data_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(dll.c_str(), 0, size, data_.data()));
  }

  // A string of the U.S. English, Unicode block, or "" when it is missing.
  std::string text(const wchar_t* name) {
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data_.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
      return "";
    return narrow(std::wstring(value, length ? length - 1 : 0));
  }

  std::vector<char> data_;
};

TEST_F(VersionResource, FixedVersionsAreTheProjectVersion) {
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data_.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const DWORD high = (QVK_VERSION_MAJOR << 16) | QVK_VERSION_MINOR;
  const DWORD low = QVK_VERSION_PATCH << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "marked debug or pre-release";
}

TEST_F(VersionResource, StringsNameTheProductItsVersionAndCopyright) {
  EXPECT_EQ(text(L"FileVersion"), QVK_VERSION);
  EXPECT_EQ(text(L"ProductVersion"), QVK_VERSION);
  EXPECT_EQ(text(L"ProductName"), "QVK Files");
  EXPECT_EQ(text(L"OriginalFilename"), "QVKFiles.dll");
  EXPECT_NE(text(L"FileDescription").find("REALbasic"), std::string::npos)
      << text(L"FileDescription");
  EXPECT_EQ(text(L"LegalCopyright").rfind(QVK_COPYRIGHT, 0), 0u) << text(L"LegalCopyright");
}

}  // namespace
