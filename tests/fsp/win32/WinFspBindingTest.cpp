// Windows: where the binding looks for WinFsp's library, and what it says when none serves. This
// program has no library beside it, and the installation folders it registers never hold one that
// serves: other test programs that run meanwhile in the same Wine prefix see WinFsp missing too.
// (tests/winfsp mounts through the test double of the library.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/driver/FspAdapter.h"
#include "platform/Process.h"
#include "platform/fsp/FspExtensions.h"
#include "platform/fsp/WinFsp.h"
#include "platform/fsp/win32/WinFspLibrary.h"
#include "tests/support/win32/WinFspPlaces.h"
#include "tests/support/TempDir.h"

namespace tsn {
namespace {

using test::RegisterWinFspFolder;
using test::WindowsPath;
using testing::HasSubstr;
using testing::StartsWith;

TEST(WinFspLibraryTest, IsLookedForBesideTheProgramThenInTheRegisteredFolder) {
  const std::u16string program = sys::OwnExecutablePath();
  const std::u16string beside = program.substr(0, program.find_last_of(u'\\') + 1) + u"winfsp-x64.dll";
  ASSERT_TRUE(RegisterWinFspFolder(u""));
  EXPECT_EQ(sys::winfsp::LibraryCandidates(), std::vector<std::u16string>{beside});
  const struct {
    std::u16string registered;
    std::u16string library;
  } installs[] = {
      {u"C:\\Program Files (x86)\\WinFsp\\", u"C:\\Program Files (x86)\\WinFsp\\bin\\winfsp-x64.dll"},
      {u"D:\\WinFsp", u"D:\\WinFsp\\bin\\winfsp-x64.dll"},
  };
  for (const auto& install : installs) {
    ASSERT_TRUE(RegisterWinFspFolder(install.registered));
    EXPECT_EQ(sys::winfsp::LibraryCandidates(), (std::vector<std::u16string>{beside, install.library}));
  }
  ASSERT_TRUE(RegisterWinFspFolder(u""));
}

TEST(WinFspLibraryTest, WithoutACompleteLibraryNothingIsLoadedAndMountsFail) {
  ASSERT_TRUE(RegisterWinFspFolder(u""));
  std::string err;
  EXPECT_FALSE(sys::FspDriverAvailable(err));
  EXPECT_THAT(err, StartsWith("WinFsp 未安装"));
  EXPECT_THAT(err, HasSubstr("winfsp-x64.dll"));

  // Mounting without the library fails at the start and leaves nothing behind.
  const FSP_FSCTL_VOLUME_PARAMS params = Fsp::FileSystemHost::VolumeParams(0);
  FSP_FILE_SYSTEM_INTERFACE table{};
  FSP_FILE_SYSTEM* fileSystem = reinterpret_cast<FSP_FILE_SYSTEM*>(&table);
  EXPECT_EQ(FspFileSystemCreate(FSP_FSCTL_DISK_DEVICE_NAME, &params, &table, &fileSystem),
            STATUS_DLL_NOT_FOUND);
  EXPECT_EQ(fileSystem, nullptr);
  EXPECT_EQ(FspFileSystemSetMountPointEx(nullptr, nullptr, nullptr), STATUS_DLL_NOT_FOUND);
  EXPECT_EQ(FspFileSystemStartDispatcher(nullptr, 0), STATUS_DLL_NOT_FOUND);
  FspFileSystemStopDispatcher(nullptr);
  FspFileSystemRemoveMountPoint(nullptr);
  FspFileSystemDelete(nullptr);
  FspDebugLogSetHandle(sys::FspStandardErrorHandle());

  // Registered folders whose library does not serve.
  test::TempDir notALibrary;
  std::filesystem::create_directory(test::FsPath(notALibrary.Child(u"bin")));
  ASSERT_TRUE(test::WriteFakeLibrary(notALibrary.Child(u"bin")));
  const struct {
    std::u16string folder;
    const char* reason;
  } refused[] = {
      {notALibrary.Path(), "无法加载"},
      {WindowsPath(TSN_WINFSP_INCOMPLETE_DIR), "缺少函数 FspFileSystemSetMountPointEx"},
  };
  for (const auto& place : refused) {
    ASSERT_TRUE(RegisterWinFspFolder(place.folder));
    err.clear();
    EXPECT_FALSE(sys::FspDriverAvailable(err));
    EXPECT_THAT(err, StartsWith("WinFsp 未安装"));
    EXPECT_THAT(err, HasSubstr(place.reason));
    EXPECT_EQ(test::LoadedWinFspExport("FspFileSystemCreate"), nullptr) << "a refused library stays loaded";
  }

  ASSERT_TRUE(RegisterWinFspFolder(u""));
}

}  // namespace
}  // namespace tsn
