#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

#include "platform/Env.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/win32/WideString.h"
#include "tests/support/TempDir.h"

namespace tsn::sys {
namespace {

// Sets, or with nothing removes, an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::u16string name, std::optional<std::u16string> value)
      : name_(std::move(name)), old_(GetEnv(ToUtf8(name_))) {
    Set(value);
  }
  ~ScopedEnv() { Set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const std::optional<std::u16string>& value) {
    ASSERT_TRUE(::SetEnvironmentVariableW(WidePtr(name_), value ? WidePtr(*value) : nullptr));
  }

  std::u16string name_;
  std::optional<std::u16string> old_;
};

bool IsFolder(const std::u16string& path) {
  const DWORD attributes = ::GetFileAttributesW(WidePtr(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(Env, ValuesOfEveryLength) {
  const std::u16string values[] = {u"", u"x", u"保险库", std::u16string(127, u'a'),
                                   std::u16string(128, u'b'), std::u16string(5000, u'c')};
  for (const auto& value : values) {
    ScopedEnv env(u"TSN_TEST_VALUE", value);
    EXPECT_EQ(GetEnv("TSN_TEST_VALUE"), value) << value.size();
  }
  ScopedEnv unset(u"TSN_TEST_VALUE", std::nullopt);
  EXPECT_EQ(GetEnv("TSN_TEST_VALUE"), std::nullopt);
}

TEST(AppData, CreatedUnderAppData) {
  test::TempDir dir;
  ScopedEnv env(u"APPDATA", dir.Path());
  const std::u16string folder = AppDataFolder();
  EXPECT_EQ(folder, dir.Path() + u"\\Tessarine");
  EXPECT_TRUE(IsFolder(folder));
  EXPECT_EQ(AppDataFolder(), folder) << "an existing folder is reused";
}

TEST(AppData, NamesNoFolderWhenUnsetOrTooLong) {
  {
    ScopedEnv env(u"APPDATA", std::nullopt);
    EXPECT_EQ(AppDataFolder(), u"");
  }
  // 259 characters still fit the 260-character buffer: the folder is named even though it
  // cannot be created there.
  const std::u16string fits = u"C:\\" + std::u16string(256, u'a');
  {
    ScopedEnv env(u"APPDATA", fits);
    EXPECT_EQ(AppDataFolder(), fits + u"\\Tessarine");
  }
  ScopedEnv env(u"APPDATA", fits + u"a");
  EXPECT_EQ(AppDataFolder(), u"");
}

TEST(TempFolder, FollowsTmpWithoutTrailingBackslash) {
  test::TempDir dir;
  ScopedEnv env(u"TMP", dir.Path() + u"\\");
  EXPECT_EQ(TempFolder(), dir.Path());
  EXPECT_EQ(JoinPath(TempFolder(), u"x"), dir.Path() + u"\\x");
}

}  // namespace
}  // namespace tsn::sys
