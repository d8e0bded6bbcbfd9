/*
 * Checks the Windows environment helpers. GetEnv must return UTF-16 for empty, non-ASCII and long
 * values, and nullopt once the variable is unset. AppDataFolder must name and create a subfolder
 * of APPDATA only while the resulting path fits. TempFolder must follow TMP with its trailing
 * backslash dropped. Each case sets its variables through ScopedEnv objects scoped to that case.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

#include "platform/Env.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/win32/WideString.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace tsn::sys {
namespace {

using test::ScopedEnv;

// A missing path gives INVALID_FILE_ATTRIBUTES, whose bits include the directory flag, so it is
// checked first. Without that check a missing path would count as a folder.
bool IsFolder(const std::u16string& path) {
  const DWORD attributes = ::GetFileAttributesW(WidePtr(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(Env, ValuesOfEveryLength) {
  // 127, 128 and 5000 sit on both sides of a 128-unit boundary and far past it. The empty value
  // checks that a set-but-empty variable yields an empty string, not the nullopt of an unset one.
  const std::string values[] = {"", "x", "保险库", std::string(127, 'a'), std::string(128, 'b'),
                                std::string(5000, 'c')};
  for (const auto& value : values) {
    ScopedEnv env("TSN_TEST_VALUE", value);
    EXPECT_EQ(GetEnv("TSN_TEST_VALUE"), ToUtf16(value)) << value.size();
  }
  ScopedEnv unset("TSN_TEST_VALUE", std::nullopt);
  EXPECT_EQ(GetEnv("TSN_TEST_VALUE"), std::nullopt);
}

TEST(AppData, CreatedUnderAppData) {
  test::TempDir dir;
  ScopedEnv env("APPDATA", dir.Native());
  const std::u16string folder = AppDataFolder();
  EXPECT_EQ(folder, dir.Path() + u"\\Tessarine");
  EXPECT_TRUE(IsFolder(folder));
  // The second call finds the folder already there and must still succeed with the same name.
  EXPECT_EQ(AppDataFolder(), folder) << "an existing folder is reused";
}

TEST(AppData, NamesNoFolderWhenUnsetOrTooLong) {
  {
    ScopedEnv env("APPDATA", std::nullopt);
    EXPECT_EQ(AppDataFolder(), u"");
  }
  // 259 characters still fit the 260-character buffer: the folder is named even though it
  // cannot be created there.
  const std::string fits = "C:\\" + std::string(256, 'a');
  {
    ScopedEnv env("APPDATA", fits);
    EXPECT_EQ(AppDataFolder(), ToUtf16(fits) + u"\\Tessarine");
  }
  // One more character makes 260, and the test expects an empty name rather than a truncated one.
  ScopedEnv env("APPDATA", fits + "a");
  EXPECT_EQ(AppDataFolder(), u"");
}

TEST(TempFolder, FollowsTmpWithoutTrailingBackslash) {
  test::TempDir dir;
  // The backslash added here must not survive in TempFolder, so JoinPath puts exactly one
  // separator before "x".
  ScopedEnv env("TMP", dir.Native() + "\\");
  EXPECT_EQ(TempFolder(), dir.Path());
  EXPECT_EQ(JoinPath(TempFolder(), u"x"), dir.Path() + u"\\x");
}

}  // namespace
}  // namespace tsn::sys
