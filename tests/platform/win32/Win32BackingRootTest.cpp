// Calls below a held backing folder reach their entries one folder handle at a time and never
// through a reparse point on the way.
//
// Windows opens each name as itself (FILE_OPEN_REPARSE_POINT) and says on the handle whether it
// is a reparse point; a symbolic link or junction made with CreateSymbolicLinkW or
// FSCTL_SET_REPARSE_POINT is refused that way on every level. Wine 8 makes neither (the first
// is a stub that makes nothing, the second is not supported), and its opens always follow a host
// link; but a host link to a folder shows as a reparse point when its name is looked at. Under
// Wine the links are therefore host links made from the host's side, and a link to a file, which
// Wine shows as the plain file it leads to, cannot be planted at all.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Directory.h"
#include "platform/EntryChange.h"
#include "platform/EntrySync.h"
#include "platform/File.h"
#include "platform/Utf.h"
#include "platform/WinError.h"
#include "platform/win32/WideString.h"
#include "tests/support/Links.h"
#include "tests/support/OutsideTree.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wine.h"

namespace tsn::sys {
namespace {

using test::TempDir;

constexpr uint64_t kHeldTime = 133000000000000000ull;  // a FILETIME in 2022

bool EntryExists(const std::u16string& path) {
  return ::GetFileAttributesW(WidePtr(path)) != INVALID_FILE_ATTRIBUTES;
}

// Runs a program of the host under Wine and waits (bounded) until `done` holds: Wine gives no
// handle to wait on for a host process.
bool RunOnHost(const std::u16string& commandLine, const std::function<bool()>& done) {
  std::u16string line = commandLine;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, FALSE,
                        0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::u16string HostPath(const std::u16string& path) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (toUnix == nullptr) return {};
  char* unixPath = toUnix(WidePtr(path));
  if (unixPath == nullptr) return {};
  const std::u16string out = ToUtf16(unixPath);
  ::HeapFree(::GetProcessHeap(), 0, unixPath);
  return out;
}

// Makes `at` a link to the folder `target`: a host link under Wine, a symbolic link elsewhere.
bool MakeFolderLink(const std::u16string& target, const std::u16string& at) {
  if (!test::RunningUnderWine()) return test::MakeSymlink(target, at);
  const std::u16string from = HostPath(target), to = HostPath(at);
  if (from.empty() || to.empty()) return false;
  return RunOnHost(u"Z:\\bin\\ln -s \"" + from + u"\" \"" + to + u"\"",
                   [&] { return EntryExists(at); });
}

// Takes a link away as itself, so that nothing behind it is removed with the test's folders.
void RemoveFolderLink(const std::u16string& at) {
  if (!test::RunningUnderWine()) {
    ::RemoveDirectoryW(WidePtr(at));
    return;
  }
  RunOnHost(u"Z:\\bin\\rm \"" + HostPath(at) + u"\"", [&] { return !EntryExists(at); });
}

std::string ReadAll(const std::u16string& path) {
  std::optional<File> file = File::Open(path, kAccessRead, kShareAll, Disposition::kOpenExisting);
  if (!file) return "<unopened>";
  std::string data(64, '\0');
  size_t done = 0;
  if (!file->ReadAt(0, data.data(), data.size(), &done)) return "<unread>";
  data.resize(done);
  return data;
}

std::u16string Upper(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return text;
}

// A held backing folder with a real folder "real\d" in it and links to an outside copy of it,
// at the top ("link") and one level down ("real\deep").
class Win32BackingRootTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const std::u16string& folder :
         {root_.Child(u"real"), root_.Child(u"real\\d"), outside_.Child(u"d"), outside_.Child(u"e")}) {
      ASSERT_TRUE(::CreateDirectoryW(WidePtr(folder), nullptr)) << ToUtf8(folder);
    }
    ASSERT_TRUE(test::WriteFileBytes(root_.Child(u"real\\d\\f"), "inside"));
    ASSERT_TRUE(test::WriteFileBytes(outside_.Child(u"d\\f"), "OUTSIDE"));
    ASSERT_TRUE(test::WriteFileBytes(outside_.Child(u"d\\g"), "OUTSIDE"));
    held_ = std::make_unique<BackingRoot>(root_.Path());
    ASSERT_TRUE(held_->IsHeld());
  }

  void TearDown() override {
    held_.reset();
    for (const std::u16string& link : links_) RemoveFolderLink(link);
  }

  // Plants the links; false (the test is skipped) where this system or user cannot make them.
  bool PlantLinks() {
    for (const std::u16string name : {u"link", u"real\\deep"}) {
      if (!MakeFolderLink(outside_.Path(), root_.Child(name))) return false;
      links_.push_back(root_.Child(name));
    }
    return true;
  }

  TempDir root_;
  TempDir outside_;
  std::unique_ptr<BackingRoot> held_;
  std::vector<std::u16string> links_;
};

TEST_F(Win32BackingRootTest, EveryCallRefusesALinkOnTheWay) {
  if (!PlantLinks()) GTEST_SKIP() << "this system cannot make links to folders here";
  const test::OutsideTree before = test::ReadOutsideTree(outside_.Path());
  // The held folder is found under each spelling of its path.
  const std::u16string spellings[] = {root_.Path(), LongPathForm(root_.Path()), Upper(root_.Path())};
  for (const std::u16string& base : spellings) {
    for (const std::u16string via : {u"link", u"real\\deep"}) {
      const auto at = [&](const std::u16string& rest) { return base + u"\\" + via + u"\\" + rest; };
      File held;
      const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
          {"open", [&] { return File::Open(at(u"d\\f"), kAccessRead, kShareAll, Disposition::kOpenExisting).has_value(); }},
          {"create", [&] { return File::Open(at(u"d\\new"), kAccessReadWrite, kShareAll, Disposition::kCreateNew).has_value(); }},
          {"truncate", [&] { return File::Open(at(u"d\\g"), kAccessReadWrite, kShareAll, Disposition::kCreateAlways).has_value(); }},
          {"info", [&] { return GetEntryInfo(at(u"d\\f")).has_value(); }},
          {"info of a folder", [&] { return GetEntryInfo(at(u"d")).has_value(); }},
          {"make folder", [&] { return CreateFolder(at(u"d\\new")); }},
          {"remove folder", [&] { return RemoveFolder(at(u"e")); }},
          {"remove file", [&] { return RemoveFile(at(u"d\\g")); }},
          {"remove file held", [&] { return RemoveFileHeld(at(u"d\\g"), held); }},
          {"move out", [&] { return MoveEntry(at(u"d\\g"), root_.Child(u"real\\g"), 0); }},
          {"move in", [&] { return MoveEntry(root_.Child(u"real\\d\\f"), at(u"d\\f2"), kMoveReplaceExisting | kMoveWriteThrough); }},
          {"move over", [&] { return MoveEntry(root_.Child(u"real\\d\\f"), at(u"d\\g"), kMoveReplaceExisting); }},
          {"list", [&] { return FolderListing::Open(at(u"d")).has_value(); }},
          {"list following links", [&] { return FolderListing::Open(at(u"d"), true).has_value(); }},
          {"set times", [&] { return SetEntryTimes(at(u"d\\f"), false, 0, kHeldTime, kHeldTime); }},
          {"set folder times", [&] { return SetEntryTimes(at(u"d"), true, 0, kHeldTime, kHeldTime); }},
          {"set attributes", [&] { return SetEntryAttributes(at(u"d\\f"), kAttrReadOnly); }},
          {"sync", [&] { return SyncEntry(at(u"d\\f")); }},
      };
      for (const auto& [name, call] : calls) {
        const std::string where = std::string(name) + " via " + ToUtf8(base + u"\\" + via);
        EXPECT_FALSE(call()) << where;
        EXPECT_EQ(LastWinError(), kErrCantResolveFilename) << where;
      }
    }
  }
  // A listing of the folder that holds a link goes no further into it.
  std::optional<FolderListing> real = FolderListing::Open(root_.Child(u"real"));
  ASSERT_TRUE(real);
  EXPECT_FALSE(real->OpenChild(u"deep"));
  EXPECT_EQ(LastWinError(), kErrCantResolveFilename);
  // The link itself, as the last name, is reported as a link and never entered or changed.
  for (const std::u16string via : {u"link", u"real\\deep"}) {
    const std::optional<EntryInfo> link = GetEntryInfo(root_.Child(via));
    ASSERT_TRUE(link) << ToUtf8(via);
    EXPECT_TRUE(link->isLink) << ToUtf8(via);
    EXPECT_FALSE(FolderListing::Open(root_.Child(via), true)) << ToUtf8(via);
    EXPECT_FALSE(SyncEntry(root_.Child(via))) << ToUtf8(via);
  }
  EXPECT_EQ(test::ReadOutsideTree(outside_.Path()), before);
  EXPECT_EQ(ReadAll(root_.Child(u"real\\d\\f")), "inside");
}

TEST_F(Win32BackingRootTest, CallsBelowTheHeldFolderWork) {
  const std::u16string file = root_.Child(u"real\\d\\n");
  std::optional<File> made = File::Open(file, kAccessReadWrite, kShareAll, Disposition::kCreateNew);
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->WriteAt(0, "new data", 8));
  ASSERT_TRUE(made->SetTimes(0, kHeldTime, kHeldTime));
  const std::optional<EntryInfo> opened = made->Info();
  made->Close();
  EXPECT_FALSE(File::Open(file, kAccessReadWrite, kShareAll, Disposition::kCreateNew));
  EXPECT_EQ(LastWinError(), kErrFileExists);
  // The entry read by its path is the one the handle had open, with its real identity.
  std::optional<EntryInfo> info = GetEntryInfo(file);
  ASSERT_TRUE(info && opened);
  EXPECT_EQ(info->size, 8u);
  EXPECT_EQ(info->lastWriteTime, kHeldTime);
  EXPECT_FALSE(info->isLink);
  EXPECT_NE(info->fileId, 0u);
  EXPECT_EQ(info->fileId, opened->fileId);
  EXPECT_EQ(info->volumeId, opened->volumeId);
  // Cut to nothing by a create over it; opened again whole.
  made = File::Open(file, kAccessReadWrite, kShareAll, Disposition::kCreateAlways);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Size(), 0u);
  ASSERT_TRUE(made->WriteAt(0, "new", 3));
  made->Close();
  EXPECT_EQ(ReadAll(file), "new");

  ASSERT_TRUE(CreateFolder(root_.Child(u"real\\x")));
  EXPECT_FALSE(CreateFolder(root_.Child(u"real\\x")));
  EXPECT_EQ(LastWinError(), kErrAlreadyExists);
  ASSERT_TRUE(MoveEntry(file, root_.Child(u"real\\x\\m"), kMoveWriteThrough));
  EXPECT_FALSE(MoveEntry(root_.Child(u"real\\d\\f"), root_.Child(u"real\\x\\m"), 0));
  EXPECT_EQ(LastWinError(), kErrAlreadyExists);
  ASSERT_TRUE(MoveEntry(root_.Child(u"real\\d\\f"), root_.Child(u"real\\x\\m"), kMoveReplaceExisting));
  EXPECT_EQ(ReadAll(root_.Child(u"real\\x\\m")), "inside");
  ASSERT_TRUE(SetEntryTimes(root_.Child(u"real\\x\\m"), false, 0, 0, kHeldTime + 10));
  ASSERT_TRUE(SetEntryAttributes(root_.Child(u"real\\x\\m"), kAttrReadOnly));
  info = GetEntryInfo(root_.Child(u"real\\x\\m"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->lastWriteTime, kHeldTime + 10);
  EXPECT_NE(info->attributes & kAttrReadOnly, 0u);
  EXPECT_TRUE(SyncEntry(root_.Child(u"real\\x")));

  std::optional<FolderListing> listing = FolderListing::Open(root_.Child(u"real\\x"));
  ASSERT_TRUE(listing);
  FolderEntry entry;
  ASSERT_TRUE(listing->Next(entry));
  EXPECT_EQ(entry.name, u"m");
  EXPECT_EQ(entry.kind, EntryKind::kFile);
  EXPECT_EQ(entry.info.size, 6u);
  EXPECT_FALSE(listing->Next(entry));
  EXPECT_EQ(LastWinError(), kErrSuccess);
  std::optional<FolderListing> top = FolderListing::Open(root_.Child(u"real"));
  ASSERT_TRUE(top);
  std::optional<FolderListing> child = top->OpenChild(u"x");
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->Next(entry));
  EXPECT_EQ(entry.name, u"m");
  EXPECT_FALSE(top->OpenChild(u"missing"));
  EXPECT_EQ(LastWinError(), kErrPathNotFound);

  ASSERT_TRUE(SetEntryAttributes(root_.Child(u"real\\x\\m"), 0));
  File held;
  ASSERT_TRUE(RemoveFileHeld(root_.Child(u"real\\x\\m"), held));
  listing.reset();
  child.reset();
  EXPECT_FALSE(RemoveFolder(root_.Child(u"real")));
  EXPECT_EQ(LastWinError(), kErrDirNotEmpty);
  EXPECT_TRUE(RemoveFolder(root_.Child(u"real\\x")));
  EXPECT_FALSE(GetEntryInfo(root_.Child(u"real\\x")));
  EXPECT_EQ(LastWinError(), kErrFileNotFound);
  EXPECT_FALSE(GetEntryInfo(root_.Child(u"real\\x\\m")));
  EXPECT_EQ(LastWinError(), kErrPathNotFound);

  // The held folder itself: its information, its listing and its times.
  ASSERT_TRUE(GetEntryInfo(root_.Path()));
  EXPECT_TRUE(FolderListing::Open(root_.Path() + u"\\"));
  EXPECT_TRUE(SetEntryTimes(root_.Path(), true, 0, 0, kHeldTime));
  EXPECT_EQ(GetEntryInfo(root_.Path())->lastWriteTime, kHeldTime);
  // A path that climbs out is never walked.
  EXPECT_FALSE(GetEntryInfo(LongPathForm(root_.Child(u"real\\..\\real\\d"))));
  EXPECT_EQ(LastWinError(), kErrInvalidParameter);
  // A path outside the held folder is used as it stands, on either side of a move.
  ASSERT_TRUE(test::WriteFileBytes(outside_.Child(u"in"), "moved in"));
  EXPECT_TRUE(MoveEntry(outside_.Child(u"in"), root_.Child(u"real\\d\\in"), kMoveWriteThrough));
  EXPECT_EQ(ReadAll(root_.Child(u"real\\d\\in")), "moved in");
  EXPECT_TRUE(MoveEntry(root_.Child(u"real\\d\\in"), outside_.Child(u"out"), 0));
  EXPECT_EQ(ReadAll(outside_.Child(u"out")), "moved in");
}

// The held folder is the one its path led to when it was held: moved away and replaced by a
// link to an outside folder, it is still the one every call reaches.
TEST_F(Win32BackingRootTest, TheFolderHeldIsTheOneReachedWhereverItsPathLeadsLater) {
  const std::u16string moved = root_.Path() + u".moved";
  ASSERT_TRUE(::MoveFileExW(WidePtr(root_.Path()), WidePtr(moved), 0)) << ::GetLastError();
  const bool linked = MakeFolderLink(outside_.Path(), root_.Path());
  if (linked) links_.push_back(root_.Path());
  EXPECT_EQ(ReadAll(root_.Child(u"real\\d\\f")), "inside");
  EXPECT_TRUE(CreateFolder(root_.Child(u"made")));
  EXPECT_TRUE(EntryExists(moved + u"\\made"));
  EXPECT_FALSE(EntryExists(outside_.Child(u"made")));
  if (linked) {
    RemoveFolderLink(root_.Path());
    links_.pop_back();
  }
  ASSERT_TRUE(::MoveFileExW(WidePtr(moved), WidePtr(root_.Path()), 0)) << ::GetLastError();
}

}  // namespace
}  // namespace tsn::sys
