// The palette index stored in settings.ini of the per-user folder.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gui/toolkit/Theme.h"

namespace tsn {
namespace {

// settings.ini of this user, put back as it was after the test.
class ThemeFile : public ::testing::Test {
 protected:
  // Any existing settings.ini is moved aside, so every test starts without one; hadFile_ records
  // whether there was a file to put back. CreateDirectoryW fails harmlessly when the folder
  // already exists.
  void SetUp() override {
    wchar_t appData[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(
        SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)));
    folder_ = std::wstring(appData) + L"\\Tessarine";
    path_ = folder_ + L"\\settings.ini";
    CreateDirectoryW(folder_.c_str(), nullptr);
    backup_ = path_ + L".testbackup";
    hadFile_ = MoveFileExW(path_.c_str(), backup_.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  }
  // The test's own file is deleted before the backup, if any, is moved back.
  void TearDown() override {
    DeleteFileW(path_.c_str());
    if (hadFile_) MoveFileExW(backup_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  void Store(const wchar_t* value) {
    ASSERT_TRUE(WritePrivateProfileStringW(L"settings", L"theme", value, path_.c_str()));
  }
  std::wstring Stored() const {
    wchar_t value[32] = {};
    // An empty default makes a missing key read as "".
    GetPrivateProfileStringW(L"settings", L"theme", L"", value, 32, path_.c_str());
    return value;
  }

  std::wstring folder_;
  std::wstring path_;
  std::wstring backup_;
  bool hadFile_ = false;
};

TEST_F(ThemeFile, LoadAppliesTheStoredPalette) {
  const struct {
    const wchar_t* stored;  // null: no file
    int index;
  } cases[] = {{L"2", 2}, {L"1", 1}, {L" 1", 1}, {L"3", 0}, {L"-1", 0}, {L"blue", 0},
               {L"", 0},  {L"4294967298", 0}, {nullptr, 0}};
  for (const auto& c : cases) {
    DeleteFileW(path_.c_str());
    if (c.stored != nullptr) Store(c.stored);
    // A different palette is set first, so the value after loading can only come from
    // ui_theme_load.
    ui_theme_set(c.index == 0 ? 1 : 0);  // something else first
    ui_theme_load();
    EXPECT_EQ(ui_theme_current(), c.index) << (c.stored ? "stored" : "no file");
    // The live theme must match the preset byte for byte, not just report the index.
    EXPECT_EQ(std::memcmp(&ui_theme, &ui_theme_preset(c.index), sizeof ui_theme), 0);
  }
}

TEST_F(ThemeFile, SaveWritesTheCurrentIndex) {
  RemoveDirectoryW(folder_.c_str());  // made again when missing (fails harmlessly if not empty)
  ui_theme_set(2);
  ui_theme_save();
  EXPECT_EQ(Stored(), L"2");
  ui_theme_set(0);
  ui_theme_save();
  EXPECT_EQ(Stored(), L"0");
  ui_theme_set(1);
  ui_theme_save();
  // Setting 0 after saving 1 shows that the load reads the file, not the palette in memory.
  ui_theme_set(0);
  ui_theme_load();
  EXPECT_EQ(ui_theme_current(), 1);
}

}  // namespace
}  // namespace tsn
