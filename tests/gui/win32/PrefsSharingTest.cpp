// A preference file that another program holds open without sharing (a sharing violation at
// load) is never written over by the next save.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "gui/dialogs/AppPrefs.h"
#include "platform/Env.h"
#include "platform/Utf.h"
#include "platform/WinError.h"
#include "platform/win32/WideString.h"
#include "tests/support/TempAppData.h"
#include "tests/support/TempDir.h"

namespace tsn {
namespace {

std::string ReadPrefsBytes(const std::u16string& path) {
  HANDLE file = CreateFileW(sys::WidePtr(path), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(unreadable)";
  char buffer[256];
  DWORD done = 0;
  ReadFile(file, buffer, sizeof buffer, &done, nullptr);
  CloseHandle(file);
  return std::string(buffer, done);
}

TEST(PrefsSharing, AFileHeldOpenAtLoadIsNotWrittenOver) {
  test::TempAppData appData;
  const std::u16string path = AppDataDir() + u"\\vaultdirs.json";
  const std::string held = "{\"v1\": \"D:\\\\a\", \"v2\": \"D:\\\\b\"}";
  ASSERT_TRUE(test::WriteFileBytes(path, held));
  HANDLE lock = CreateFileW(sys::WidePtr(path), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  VaultDirPrefs dirs;
  dirs.Load();
  CloseHandle(lock);
  EXPECT_EQ(dirs.Get("v1"), u"");
  dirs.Set("v3", u"D:\\c");
  std::u16string why;
  EXPECT_FALSE(dirs.Save(&why));
  EXPECT_NE(why.find(u"存在但无法读取"), std::u16string::npos) << ToUtf8(why);
  // The system's words for the sharing violation, with its number after them.
  EXPECT_NE(why.find(ToUtf16(sys::WinErrorText(32))), std::u16string::npos) << ToUtf8(why);
  EXPECT_EQ(why.find(u"winerr"), std::u16string::npos) << ToUtf8(why);
  EXPECT_EQ(ReadPrefsBytes(path), held);

  VaultDirPrefs next;  // the next start reads it whole
  next.Load();
  EXPECT_EQ(next.Get("v2"), u"D:\\b");
}

}  // namespace
}  // namespace tsn
