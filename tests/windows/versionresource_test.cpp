// The version resource that drelmar_add_version_resource gives a Windows
// program (cmake/version.rc.in), read from this program's own file through
// Windows' version API, the way Explorer's Details tab and installers read
// it: the strings under the language that the resource's translation names.
#include <windows.h>
// After windows.h, which it needs.
#include <winver.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace drelmar {
namespace {

class VersionResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), MAX_PATH);
    ASSERT_GT(length, 0u);
    path.resize(length);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "the program has no version resource";
    block_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block_.data()));
  }

  // The string `name` in the language and code page the translation names.
  std::string String(const wchar_t* name) {
    struct Translation {
      WORD language;
      WORD code_page;
    };
    Translation* translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block_.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translation), &length) ||
        length < sizeof(Translation)) {
      ADD_FAILURE() << "no translation";
      return "";
    }
    wchar_t key[64];
    swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
             translation->code_page, name);
    wchar_t* value = nullptr;
    if (!VerQueryValueW(block_.data(), key, reinterpret_cast<void**>(&value), &length) ||
        length == 0) {
      return "";
    }
    // The length counts the terminating NUL; the values are ASCII.
    return std::string(value, value + length - 1);
  }

  std::vector<std::uint8_t> block_;
};

TEST_F(VersionResourceTest, NamesTheCompanyTheProductAndTheProgram) {
  EXPECT_EQ(String(L"CompanyName"), "Drelmar");
  EXPECT_EQ(String(L"ProductName"), "Drelmar Monitor");
  EXPECT_EQ(String(L"FileDescription"), "Drelmar Monitor test program");
  EXPECT_EQ(String(L"OriginalFilename"), DRELMAR_PROGRAM);
}

TEST_F(VersionResourceTest, CarriesTheProjectVersionAsTextAndAsNumbers) {
  EXPECT_EQ(String(L"ProductVersion"), DRELMAR_VERSION);
  EXPECT_EQ(String(L"FileVersion"), DRELMAR_VERSION);

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block_.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numbers, DRELMAR_VERSION);
  EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), 0);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
}

}  // namespace
}  // namespace drelmar
