// Windows: a vault mounted through the binding to WinFsp's library, served by the test double of
// the library (tests/tools/winfsp-double). This program is built beside the double, where the
// binding looks first; the double calls the callback table with the records the real library
// passes, as the kernel's requests would make it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/fs/VaultFileSystem.h"
#include "core/fs/VaultFsCore.h"
#include "platform/Interrupt.h"
#include "platform/fsp/DirInfoPage.h"
#include "platform/fsp/FspExtensions.h"
#include "platform/fsp/WinFsp.h"
#include "platform/fsp/win32/WinFspLibrary.h"
#include "tests/support/TempDir.h"
#include "tests/support/win32/SessionEndMessages.h"
#include "tests/support/win32/WinFspPlaces.h"
#include "tests/tools/winfsp-double/WinFspDouble.h"

namespace tsn {
namespace {

using test::DoubleOp;
using test::DoubleRequest;

TEST(WinFspBesideTheProgramTest, IsTheLibraryThatIsLoaded) {
  std::string err;
  ASSERT_TRUE(sys::FspDriverAvailable(err)) << err;
  const std::vector<std::u16string> candidates = sys::winfsp::LibraryCandidates();
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(test::LoadedWinFspPath(), candidates.front());
}

// A vault mounted at X: through the binding, served by the double until the test ends.
class WinFspDoubleMount : public testing::Test {
 protected:
  static constexpr uint8_t kKey[32] = {7,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                       11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                       22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

  void SetUp() override {
    std::string err;
    ASSERT_TRUE(sys::FspDriverAvailable(err)) << err;
    serve_ = reinterpret_cast<test::DoubleServeFn>(test::LoadedWinFspExport(test::kDoubleServe));
    serving_ = reinterpret_cast<test::DoubleServingFn>(test::LoadedWinFspExport(test::kDoubleServing));
    mount_ = reinterpret_cast<test::DoubleMountFn>(test::LoadedWinFspExport(test::kDoubleMount));
    live_ = reinterpret_cast<test::DoubleLiveFn>(test::LoadedWinFspExport(test::kDoubleLive));
    ASSERT_TRUE(serve_ && serving_ && mount_ && live_) << "the double is not loaded";
    vault_ = std::make_unique<VaultFileSystem>(VaultOptions{backing_.Path(), false, 1ull << 30, u"保险库"},
                                               kKey);
    runner_ = std::thread([this] { result_ = vault_->Run(u"X:"); });
    fs_ = serving_(20000);
    ASSERT_NE(fs_, nullptr) << "the mount never started serving";
  }

  void TearDown() override {
    if (vault_ == nullptr) return;
    vault_->RequestStop();
    if (runner_.joinable()) runner_.join();
    EXPECT_EQ(result_, 0);
    EXPECT_EQ(live_(), 0u) << "the file system was not deleted";
  }

  NTSTATUS Serve(DoubleRequest& request) { return serve_(fs_, &request); }

  // A new vault object on the same backing folder, mounted at X: and served (the last Run has
  // returned); in passthrough mode on a folder of its own with `passthrough`.
  void Remount(bool passthrough = false) {
    vault_ = std::make_unique<VaultFileSystem>(
        VaultOptions{passthrough ? plainBacking_.Path() : backing_.Path(), passthrough, 1ull << 30,
                     u"保险库"},
        kKey);
    runner_ = std::thread([this] { result_ = vault_->Run(u"X:"); });
    fs_ = serving_(20000);
    ASSERT_NE(fs_, nullptr) << "the mount never started serving";
  }

  // The content of a file as the backing folder holds it, read without a mount.
  std::string ReadFromBacking(const std::u16string& name) {
    VaultFsCore reader(VaultOptions{backing_.Path(), false, 1ull << 30, u""}, kKey);
    std::u16string path = name;
    PVOID context = nullptr;
    FSP_FSCTL_FILE_INFO info{};
    if (reader.Open(path.data(), 0, FILE_READ_DATA, &context, &info) != STATUS_SUCCESS) {
      return "(cannot be opened)";
    }
    std::string read(1000, '\0');
    ULONG got = 0;
    EXPECT_EQ(reader.Read(context, read.data(), 0, 1000, &got), STATUS_SUCCESS);
    reader.Close(context);
    return read.substr(0, got);
  }

  NTSTATUS Open(const std::u16string& path, UINT32 access, PVOID* context) {
    DoubleRequest request{.op = DoubleOp::kOpen, .fileName = path.c_str(), .grantedAccess = access};
    const NTSTATUS status = Serve(request);
    *context = request.fileContext;
    return status;
  }

  PVOID Create(const std::u16string& path, bool directory) {
    DoubleRequest request{.op = DoubleOp::kCreate,
                          .fileName = path.c_str(),
                          .createOptions = directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE,
                          .grantedAccess = FILE_READ_DATA | FILE_WRITE_DATA,
                          .fileAttributes = FILE_ATTRIBUTE_NORMAL};
    EXPECT_EQ(Serve(request), STATUS_SUCCESS) << "create";
    return request.fileContext;
  }

  // The handle closed: Cleanup (with the name and flags of a delete, if any), then Close.
  void Close(PVOID context, const std::u16string& deletedName = {}) {
    DoubleRequest cleanup{.op = DoubleOp::kCleanup,
                          .fileName = deletedName.empty() ? nullptr : deletedName.c_str(),
                          .cleanupFlags = deletedName.empty() ? 0u : FspCleanupDelete,
                          .fileContext = context};
    EXPECT_EQ(Serve(cleanup), STATUS_SUCCESS);
    DoubleRequest close{.op = DoubleOp::kClose, .fileContext = context};
    EXPECT_EQ(Serve(close), STATUS_SUCCESS);
  }

  NTSTATUS Write(PVOID context, UINT64 offset, std::string data) {
    DoubleRequest request{.op = DoubleOp::kWrite, .offset = offset, .buffer = data.data(),
                          .length = static_cast<ULONG>(data.size()), .fileContext = context};
    const NTSTATUS status = Serve(request);
    EXPECT_EQ(request.bytesTransferred, data.size());
    return status;
  }

  std::string Read(PVOID context, UINT64 offset, ULONG length) {
    std::string data(length, '\0');
    DoubleRequest request{.op = DoubleOp::kRead, .offset = offset, .buffer = data.data(),
                          .length = length, .fileContext = context};
    EXPECT_EQ(Serve(request), STATUS_SUCCESS);
    data.resize(request.bytesTransferred);
    return data;
  }

  // Deletes an entry as the kernel does: an open with delete access, CanDelete, the cleanup with
  // the delete flag.
  NTSTATUS Delete(const std::u16string& path) {
    PVOID doomed = nullptr;
    NTSTATUS status = Open(path, FILE_DELETE_ACCESS, &doomed);
    if (status != STATUS_SUCCESS) return status;
    DoubleRequest canDelete{.op = DoubleOp::kCanDelete, .fileName = path.c_str(), .fileContext = doomed};
    status = Serve(canDelete);
    Close(doomed, status == STATUS_SUCCESS ? path : std::u16string());
    return status;
  }

  // Opens `path` with `access` and returns that handle, after renaming the entry to `to` through
  // a second handle (delete access only), closed then.
  PVOID OpenThenRenameThroughAnother(const std::u16string& path, UINT32 access,
                                     const std::u16string& to) {
    PVOID first = nullptr;
    EXPECT_EQ(Open(path, access, &first), STATUS_SUCCESS);
    PVOID second = nullptr;
    EXPECT_EQ(Open(path, FILE_DELETE_ACCESS, &second), STATUS_SUCCESS);
    DoubleRequest rename{.op = DoubleOp::kRename, .fileName = path.c_str(), .newFileName = to.c_str(),
                         .fileContext = second};
    EXPECT_EQ(Serve(rename), STATUS_SUCCESS);
    Close(second);
    return first;
  }

  // A rename the driver refuses while `held` is open goes through once it has closed; then
  // `path` holds `content` and `gone` names nothing.
  void ExpectRefusedUntilClosed(DoubleRequest& rename, PVOID held, const std::u16string& path,
                                const std::string& content, const std::u16string& gone) {
    EXPECT_EQ(Serve(rename), STATUS_ACCESS_DENIED);
    Close(held);
    EXPECT_EQ(Serve(rename), STATUS_SUCCESS);
    Close(rename.fileContext);
    ExpectMoved(path, content, gone);
  }

  // After a rename: `path` holds `content` and `gone` names nothing.
  void ExpectMoved(const std::u16string& path, const std::string& content,
                   const std::u16string& gone) {
    PVOID reopened = nullptr;
    ASSERT_EQ(Open(path, FILE_READ_DATA, &reopened), STATUS_SUCCESS);
    EXPECT_EQ(Read(reopened, 0, 100), content);
    Close(reopened);
    PVOID missing = nullptr;
    EXPECT_EQ(Open(gone, FILE_READ_ATTRIBUTES, &missing), STATUS_OBJECT_NAME_NOT_FOUND);
  }

  // The names of a folder, read in pages of `pageBytes` as the kernel asks for them: each page
  // after the last name of the page before (`betweenPages` called with it first), until the
  // page that ends with the end entry.
  std::vector<std::u16string> List(
      const std::u16string& path, ULONG pageBytes,
      const std::function<void(const std::u16string& marker)>& betweenPages = nullptr) {
    std::vector<std::u16string> names;
    PVOID folder = nullptr;
    EXPECT_EQ(Open(path, FILE_READ_DATA, &folder), STATUS_SUCCESS);
    std::vector<UINT8> page(pageBytes);
    std::u16string marker;
    for (int pages = 0; pages < 100; ++pages) {
      if (!names.empty() && betweenPages) betweenPages(marker);
      DoubleRequest request{.op = DoubleOp::kReadDirectory,
                            .marker = names.empty() ? nullptr : marker.c_str(),
                            .buffer = page.data(),
                            .length = pageBytes,
                            .fileContext = folder};
      EXPECT_EQ(Serve(request), STATUS_SUCCESS);
      const sys::DirInfoPageEnd end = sys::ReadDirInfoPage(
          page.data(), request.bytesTransferred,
          [&](const FSP_FSCTL_DIR_INFO&, std::u16string_view name) { names.emplace_back(name); });
      if (end != sys::DirInfoPageEnd::kMore) {
        EXPECT_EQ(end, sys::DirInfoPageEnd::kEnd);
        break;
      }
      EXPECT_FALSE(names.empty()) << "a page without an entry and without the end";
      marker = names.back();
    }
    Close(folder);
    return names;
  }

  test::TempDir backing_;
  test::TempDir plainBacking_;  // passthrough mounts
  std::unique_ptr<VaultFileSystem> vault_;
  std::thread runner_;
  int result_ = -1;
  FSP_FILE_SYSTEM* fs_ = nullptr;
  test::DoubleServeFn serve_ = nullptr;
  test::DoubleServingFn serving_ = nullptr;
  test::DoubleMountFn mount_ = nullptr;
  test::DoubleLiveFn live_ = nullptr;
};

TEST_F(WinFspDoubleMount, TheVolumeIsMadeWithTheSystemsParameters) {
  FSP_FSCTL_VOLUME_PARAMS params{};
  WCHAR mountPoint[8] = {};
  ASSERT_TRUE(mount_(fs_, &params, mountPoint, 8));
  EXPECT_EQ(std::u16string(mountPoint), u"X:");
  EXPECT_EQ(params.Version, 0);
  EXPECT_EQ(params.SectorSize, 4096);
  EXPECT_EQ(params.VolumeSerialNumber, 0x5A51564Cu);
  EXPECT_EQ(params.FileInfoTimeout, 1000u);
  UINT32 flags = 0;
  std::memcpy(&flags, reinterpret_cast<const UINT8*>(&params) + offsetof(FSP_FSCTL_VOLUME_PARAMS, FileInfoTimeout) + 4,
              sizeof flags);
  EXPECT_EQ(flags, 0x14C06u);
  EXPECT_EQ(std::u16string(params.FileSystemName), u"Tessarine");
  EXPECT_NE(fs_->UserContext, nullptr);
  EXPECT_EQ(fs_->DebugLog, 0u);

  DoubleRequest volume{.op = DoubleOp::kGetVolumeInfo};
  ASSERT_EQ(Serve(volume), STATUS_SUCCESS);
  EXPECT_EQ(volume.volumeInfo.TotalSize, 1ull << 30);
  EXPECT_EQ(std::u16string(volume.volumeInfo.VolumeLabel, volume.volumeInfo.VolumeLabelLength / 2), u"保险库");
}

TEST_F(WinFspDoubleMount, FilesAreWrittenListedRenamedAndDeletedThroughTheCallbacks) {
  Close(Create(u"\\文档", true));
  std::string content;
  for (int i = 0; content.size() < 100000; ++i) content += "line " + std::to_string(i) + " of the plain text\n";
  PVOID file = Create(u"\\文档\\a.txt", false);
  EXPECT_EQ(Write(file, 0, content), STATUS_SUCCESS);
  Close(file);
  for (const char16_t* name : {u"\\文档\\b.txt", u"\\文档\\c.txt", u"\\文档\\d.txt"}) {
    PVOID other = Create(name, false);
    EXPECT_EQ(Write(other, 0, "x"), STATUS_SUCCESS);
    Close(other);
  }

  PVOID reopened = nullptr;
  ASSERT_EQ(Open(u"\\文档\\a.txt", FILE_READ_DATA, &reopened), STATUS_SUCCESS);
  EXPECT_EQ(Read(reopened, 0, static_cast<ULONG>(content.size()) + 10), content);
  EXPECT_EQ(Read(reopened, 70000, 12), content.substr(70000, 12));
  Close(reopened);

  // The volume flushed (a null file context): what the closes wrote is on the disk, and no
  // handle of a background sync keeps a file of it open any more.
  DoubleRequest flush{.op = DoubleOp::kFlush};
  EXPECT_EQ(Serve(flush), STATUS_SUCCESS);

  // Only ciphertext reached the backing folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(test::FsPath(backing_.Path()))) {
    EXPECT_EQ(entry.path().filename().u16string().find(u".txt"), std::u16string::npos) << entry.path();
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string stored{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(stored.find("of the plain text"), std::string::npos) << entry.path();
  }

  // Pages of two entries each: every page after the first starts after its marker.
  const std::vector<std::u16string> names = List(u"\\文档", 2 * 120);
  EXPECT_EQ(std::set<std::u16string>(names.begin(), names.end()),
            (std::set<std::u16string>{u"a.txt", u"b.txt", u"c.txt", u"d.txt"}));
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(List(u"\\", 4096), std::vector<std::u16string>{u"文档"});

  PVOID renamed = nullptr;
  ASSERT_EQ(Open(u"\\文档\\a.txt", FILE_DELETE_ACCESS, &renamed), STATUS_SUCCESS);
  DoubleRequest rename{.op = DoubleOp::kRename, .fileName = u"\\文档\\a.txt",
                       .newFileName = u"\\文档\\e.txt", .fileContext = renamed};
  EXPECT_EQ(Serve(rename), STATUS_SUCCESS);
  Close(renamed);
  PVOID gone = nullptr;
  EXPECT_EQ(Open(u"\\文档\\a.txt", FILE_READ_DATA, &gone), STATUS_OBJECT_NAME_NOT_FOUND);
  ASSERT_EQ(Open(u"\\文档\\e.txt", FILE_READ_DATA, &reopened), STATUS_SUCCESS);
  EXPECT_EQ(Read(reopened, 0, 20), content.substr(0, 20));
  Close(reopened);

  PVOID doomed = nullptr;
  ASSERT_EQ(Open(u"\\文档\\e.txt", FILE_DELETE_ACCESS, &doomed), STATUS_SUCCESS);
  DoubleRequest canDelete{.op = DoubleOp::kCanDelete, .fileName = u"\\文档\\e.txt", .fileContext = doomed};
  EXPECT_EQ(Serve(canDelete), STATUS_SUCCESS);
  Close(doomed, u"\\文档\\e.txt");
  EXPECT_EQ(Open(u"\\文档\\e.txt", FILE_READ_DATA, &gone), STATUS_OBJECT_NAME_NOT_FOUND);
  const std::vector<std::u16string> left = List(u"\\文档", 4096);
  EXPECT_EQ(std::set<std::u16string>(left.begin(), left.end()),
            (std::set<std::u16string>{u"b.txt", u"c.txt", u"d.txt"}));
}

// Entries deleted between the pages of a listing, as a delete of a whole folder does while it
// lists: every entry left is listed once and the listing ends with its end entry.
TEST_F(WinFspDoubleMount, EntriesDeletedBetweenPagesLoseNoOtherEntry) {
  const std::u16string longName(255, u'L');
  std::vector<std::u16string> made;
  for (int i = 0; i < 19; ++i) {
    const std::string name = (i < 10 ? "f0" : "f") + std::to_string(i);
    made.emplace_back(name.begin(), name.end());
  }
  // Pages of eight short names: the third ends with the long name, the next page's marker.
  made.push_back(longName);
  made.push_back(u"zz");
  const struct {
    const char* what;
    // Which entry goes before a page, given its marker: none when empty.
    std::function<std::u16string(const std::u16string& marker)> victim;
  } cases[] = {
      {"the marker", [](const std::u16string& marker) { return marker; }},
      {"an entry before the marker", [](const std::u16string& marker) {
         return marker == u"f00" ? std::u16string() : std::u16string(u"f00");
       }},
      {"an entry after the marker", [&](const std::u16string& marker) {
         return marker < u"f17" ? std::u16string(u"f17") : std::u16string();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Close(Create(u"\\d", true));
    for (const std::u16string& name : made) Close(Create(u"\\d\\" + name, false));
    std::set<std::u16string> gone;
    std::set<std::u16string> markers;
    int pages = 0;
    const std::vector<std::u16string> listed =
        List(u"\\d", 4 * 120 + 2 * 255, [&](const std::u16string& marker) {
          ++pages;
          markers.insert(marker);
          const std::u16string victim = c.victim(marker);
          if (victim.empty() || !gone.insert(victim).second) return;
          EXPECT_EQ(Delete(u"\\d\\" + victim), STATUS_SUCCESS);
        });
    EXPECT_EQ(pages, 3) << "four pages";
    EXPECT_TRUE(markers.contains(longName)) << "no page ended on the long name";
    std::map<std::u16string, int> times;
    for (const std::u16string& name : listed) ++times[name];
    for (const std::u16string& name : made) {
      if (!gone.contains(name)) {
        EXPECT_EQ(times[name], 1) << std::string(name.begin(), name.end());
      }
    }
    for (const auto& [name, count] : times) EXPECT_LE(count, 1);
    // Empty the folder for the next case.
    for (const std::u16string& name : made) {
      if (!gone.contains(name)) {
        EXPECT_EQ(Delete(u"\\d\\" + name), STATUS_SUCCESS);
      }
    }
    EXPECT_EQ(Delete(u"\\d"), STATUS_SUCCESS);
  }
}

// Closing the console window during a mount stops it as Ctrl+C does: a file still open is
// written back before the handler lets the process end. A logoff or a shutdown reaches a process
// that loads user32 only as WM_QUERYENDSESSION and WM_ENDSESSION sent to its top-level windows:
// the watch's hidden window answers the query TRUE and, at the end, does the same before
// WM_ENDSESSION returns.
TEST_F(WinFspDoubleMount, AClosingConsoleOrEndingSessionStopsTheMountAndWritesOpenFilesBack) {
  constexpr unsigned long kCloseEvent = 2;  // CTRL_CLOSE_EVENT
  // Each ends the console or the session as the system does; true once handled.
  const auto endSession = [](bool logoff) {
    return [logoff] {
      void* const window = sys::InterruptWatch::SessionEndWindow();
      EXPECT_NE(window, nullptr) << "no window takes the end of the session";
      if (window == nullptr) return false;
      EXPECT_TRUE(test::IsHiddenTopLevelWindow(window))
          << "not a hidden top-level window: a message-only one gets no broadcast";
      EXPECT_EQ(test::SendQueryEndSession(window, logoff), 1);
      test::SendEndSession(window, logoff);
      return true;
    };
  };
  const struct {
    const char* what;
    std::function<bool()> end;
  } cases[] = {
      {"console closed", [] { return sys::InterruptWatch::DeliverControlEvent(kCloseEvent); }},
      {"logoff", endSession(true)},
      {"shutdown", endSession(false)},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    if (i > 0) Remount();
    const std::u16string name = u"\\open" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    PVOID file = Create(name, false);
    const std::string data = "still open when the console closed or the session ended";
    ASSERT_EQ(Write(file, 0, data), STATUS_SUCCESS);
    sys::InterruptWatch watch;
    ASSERT_TRUE(watch.Start([] {}, [this] { vault_->RequestStop(); }));
    void* const window = sys::InterruptWatch::SessionEndWindow();
    if (i > 0 && window == nullptr) {
      // Without a display there is no window to send the end of the session to, and the mount
      // would wait for it: stopped here, and the rest is left to a run with a display.
      vault_->RequestStop();
      runner_.join();
      watch.Stop();
      GTEST_SKIP() << "no window takes the end of the session (no display: run with "
                      "scripts/wine-env --display)";
    }
    std::atomic<bool> handled{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread system([&] { handled = cases[i].end(); });
    runner_.join();
    EXPECT_EQ(result_, 0);
    if (std::chrono::steady_clock::now() - start < sys::InterruptWatch::kEndingWait) {
      EXPECT_FALSE(handled.load()) << "the process was let go before the command finished";
    }
    watch.Stop();
    system.join();
    EXPECT_TRUE(handled.load());
    EXPECT_EQ(sys::InterruptWatch::SessionEndWindow(), nullptr);
    EXPECT_FALSE(test::WindowExists(window)) << "the window outlives its watch";
    EXPECT_EQ(ReadFromBacking(name), data);
  }
}

// The driver ends the file system by itself (its service or the driver stopped: DispatcherStopped
// with Normally = FALSE), whatever the dispatcher's result: Run stops the dispatcher before it
// removes the mount point and deletes the file system (the double fails the test otherwise),
// writes back the file still open and says the drive was lost.
TEST_F(WinFspDoubleMount, ADriveTheDriverEndsIsStoppedFirstAndToldLost) {
  const auto end = reinterpret_cast<test::DoubleEndDispatcherFn>(
      test::LoadedWinFspExport(test::kDoubleEndDispatcher));
  ASSERT_NE(end, nullptr);
  const NTSTATUS results[] = {STATUS_SUCCESS, STATUS_CANCELLED, STATUS_UNSUCCESSFUL};
  for (size_t i = 0; i < std::size(results); ++i) {
    SCOPED_TRACE(testing::Message() << "result 0x" << std::hex << results[i]);
    if (i > 0) Remount();
    const std::u16string name = u"\\lost" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    PVOID file = Create(name, false);
    const std::string data = "open when the driver went away";
    ASSERT_EQ(Write(file, 0, data), STATUS_SUCCESS);
    ASSERT_TRUE(end(fs_, results[i]));
    runner_.join();
    EXPECT_EQ(result_, kRunDriveLost);
    EXPECT_EQ(live_(), 0u) << "the file system was not deleted";
    EXPECT_EQ(ReadFromBacking(name), data);
  }
  vault_.reset();  // nothing left for the fixture to stop
}

// A handle opened with delete access only (and with the right to set attributes), its file
// renamed through another handle and a new file made at the old name: what the first handle then
// tells and does concerns the renamed file, and the new file stays as it was. The requests carry
// the name the file has since the rename, as the kernel keeps it for every handle of the file.
TEST_F(WinFspDoubleMount, AHandleWithoutContentFollowsItsFileRenamedThroughAnother) {
  const struct {
    const char* what;
    std::function<void(PVOID first)> act;
    std::function<void()> check;  // on the renamed file
  } cases[] = {
      {"delete on close",
       [&](PVOID first) {
         std::u16string name = u"\\b";
         DoubleRequest canDelete{.op = DoubleOp::kCanDelete, .fileName = name.c_str(), .fileContext = first};
         EXPECT_EQ(Serve(canDelete), STATUS_SUCCESS);
         Close(first, name);
       },
       [&] {
         PVOID gone = nullptr;
         EXPECT_EQ(Open(u"\\b", FILE_READ_DATA, &gone), STATUS_OBJECT_NAME_NOT_FOUND);
       }},
      {"rename",
       [&](PVOID first) {
         DoubleRequest rename{.op = DoubleOp::kRename, .fileName = u"\\b", .newFileName = u"\\c",
                              .fileContext = first};
         EXPECT_EQ(Serve(rename), STATUS_SUCCESS);
         Close(first);
       },
       [&] {
         PVOID moved = nullptr;
         ASSERT_EQ(Open(u"\\c", FILE_READ_DATA, &moved), STATUS_SUCCESS);
         EXPECT_EQ(Read(moved, 0, 100), "renamed");
         Close(moved);
         PVOID gone = nullptr;
         EXPECT_EQ(Open(u"\\b", FILE_READ_DATA, &gone), STATUS_OBJECT_NAME_NOT_FOUND);
       }},
      {"times set",
       [&](PVOID first) {
         DoubleRequest times{.op = DoubleOp::kSetBasicInfo, .offset = 130000000000000000ull,
                             .fileContext = first};
         EXPECT_EQ(Serve(times), STATUS_SUCCESS);
         EXPECT_EQ(times.fileInfo.FileSize, 7u) << "the renamed file's information";
         Close(first);
       },
       [&] {
         PVOID renamed = nullptr;
         ASSERT_EQ(Open(u"\\b", FILE_READ_ATTRIBUTES, &renamed), STATUS_SUCCESS);
         DoubleRequest info{.op = DoubleOp::kGetFileInfo, .fileContext = renamed};
         EXPECT_EQ(Serve(info), STATUS_SUCCESS);
         EXPECT_EQ(info.fileInfo.LastWriteTime, 130000000000000000ull);
         Close(renamed);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PVOID made = Create(u"\\a", false);
    EXPECT_EQ(Write(made, 0, "renamed"), STATUS_SUCCESS);
    Close(made);
    DoubleRequest flush{.op = DoubleOp::kFlush};
    EXPECT_EQ(Serve(flush), STATUS_SUCCESS);
    PVOID first =
        OpenThenRenameThroughAnother(u"\\a", FILE_DELETE_ACCESS | FILE_WRITE_ATTRIBUTES, u"\\b");
    ASSERT_NE(first, nullptr);
    PVOID fresh = Create(u"\\a", false);
    EXPECT_EQ(Write(fresh, 0, "the new file"), STATUS_SUCCESS);
    Close(fresh);
    EXPECT_EQ(Serve(flush), STATUS_SUCCESS);

    DoubleRequest info{.op = DoubleOp::kGetFileInfo, .fileContext = first};
    EXPECT_EQ(Serve(info), STATUS_SUCCESS);
    EXPECT_EQ(info.fileInfo.FileSize, 7u) << "the handle describes the renamed file";
    c.act(first);
    c.check();
    PVOID kept = nullptr;
    ASSERT_EQ(Open(u"\\a", FILE_READ_DATA, &kept), STATUS_SUCCESS);
    EXPECT_EQ(Read(kept, 0, 100), "the new file");
    Close(kept);
    for (const char16_t* left : {u"\\a", u"\\b", u"\\c"}) (void)Delete(left);
  }
}

// The same for a folder opened to be deleted: its CanDelete asks about the renamed folder, which
// is empty, not about the new one at its old name, which holds a file; its delete removes the
// renamed folder and leaves the new one whole.
TEST_F(WinFspDoubleMount, AFolderHandleWithoutContentFollowsItsFolderRenamedThroughAnother) {
  Close(Create(u"\\f", true));
  PVOID first = OpenThenRenameThroughAnother(u"\\f", FILE_DELETE_ACCESS, u"\\g");
  ASSERT_NE(first, nullptr);
  Close(Create(u"\\f", true));
  PVOID child = Create(u"\\f\\x", false);
  EXPECT_EQ(Write(child, 0, "child"), STATUS_SUCCESS);
  Close(child);

  std::u16string name = u"\\g";
  DoubleRequest canDelete{.op = DoubleOp::kCanDelete, .fileName = name.c_str(), .fileContext = first};
  EXPECT_EQ(Serve(canDelete), STATUS_SUCCESS) << "the renamed folder is empty";
  Close(first, name);
  PVOID gone = nullptr;
  EXPECT_EQ(Open(u"\\g", FILE_READ_ATTRIBUTES, &gone), STATUS_OBJECT_NAME_NOT_FOUND);
  PVOID kept = nullptr;
  ASSERT_EQ(Open(u"\\f\\x", FILE_READ_DATA, &kept), STATUS_SUCCESS);
  EXPECT_EQ(Read(kept, 0, 100), "child");
  Close(kept);
}

// A rename onto a file that another handle holds open is refused before the file system sees it,
// as the driver's contract says and as Windows' own file systems answer: the open file keeps its
// content and its handle its file. Once that handle has closed, the same rename replaces it.
TEST_F(WinFspDoubleMount, ARenameOntoAnOpenFileIsRefusedUntilItsHandleCloses) {
  // The file held open, the name the rename gives (the same, or under another letter case), and
  // the file renamed onto it. Each round uses its own names: a removed file's name may stay taken
  // on Windows while a handle of its last close waits for its disk sync.
  const struct {
    std::u16string held;
    std::u16string target;
    std::u16string moving;
  } rounds[] = {{u"\\y", u"\\y", u"\\x"}, {u"\\z", u"\\Z", u"\\w"}};
  for (const auto& round : rounds) {
    PVOID made = Create(round.held, false);
    EXPECT_EQ(Write(made, 0, "old"), STATUS_SUCCESS);
    Close(made);
    made = Create(round.moving, false);
    EXPECT_EQ(Write(made, 0, "the new one"), STATUS_SUCCESS);
    Close(made);
    PVOID held = nullptr;
    ASSERT_EQ(Open(round.held, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, &held), STATUS_SUCCESS);
    PVOID moving = nullptr;
    ASSERT_EQ(Open(round.moving, FILE_DELETE_ACCESS, &moving), STATUS_SUCCESS);
    DoubleRequest rename{.op = DoubleOp::kRename, .fileName = round.moving.c_str(),
                         .newFileName = round.target.c_str(), .replace = 1, .fileContext = moving};
    DoubleRequest info{.op = DoubleOp::kGetFileInfo, .fileContext = held};
    EXPECT_EQ(Serve(rename), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Serve(info), STATUS_SUCCESS);
    EXPECT_EQ(info.fileInfo.FileSize, 3u) << "the open file is still its own";
    ExpectRefusedUntilClosed(rename, held, round.held, "the new one", round.moving);
  }
}

// A file whose handles are all closed (its Cleanup came) but whose file object the system has
// not closed yet (its cache may keep it a while) is no open file to the driver: a rename onto it
// is posted and replaces it, in either mode. Until then what the system still reads through that
// file object is the file's; afterwards the replaced file's object reads nothing of the new one.
TEST_F(WinFspDoubleMount, ARenameOntoAFileCleanedUpButNotClosedReplacesIt) {
  for (const bool passthrough : {false, true}) {
    SCOPED_TRACE(passthrough ? "passthrough" : "encrypted");
    if (passthrough) {
      vault_->RequestStop();
      runner_.join();
      ASSERT_EQ(result_, 0);
      Remount(true);
    }
    PVOID made = Create(u"\\doc", false);
    EXPECT_EQ(Write(made, 0, "old"), STATUS_SUCCESS);
    Close(made);
    made = Create(u"\\doc.new", false);
    EXPECT_EQ(Write(made, 0, "the new one"), STATUS_SUCCESS);
    Close(made);
    PVOID cached = nullptr;
    ASSERT_EQ(Open(u"\\doc", FILE_READ_DATA | FILE_WRITE_DATA, &cached), STATUS_SUCCESS);
    EXPECT_EQ(Write(cached, 0, "OLD"), STATUS_SUCCESS);
    DoubleRequest cleanup{.op = DoubleOp::kCleanup, .fileContext = cached};
    EXPECT_EQ(Serve(cleanup), STATUS_SUCCESS);
    EXPECT_EQ(Read(cached, 0, 100), "OLD") << "read through the file object after its Cleanup";
    PVOID moving = nullptr;
    ASSERT_EQ(Open(u"\\doc.new", FILE_DELETE_ACCESS, &moving), STATUS_SUCCESS);
    DoubleRequest rename{.op = DoubleOp::kRename, .fileName = u"\\doc.new",
                         .newFileName = u"\\doc", .replace = 1, .fileContext = moving};
    EXPECT_EQ(Serve(rename), STATUS_SUCCESS);
    Close(moving);
    std::string late(100, '\0');
    DoubleRequest read{.op = DoubleOp::kRead, .offset = 0, .buffer = late.data(), .length = 100,
                       .fileContext = cached};
    if (Serve(read) == STATUS_SUCCESS) {
      EXPECT_EQ(late.substr(0, read.bytesTransferred).find("new"), std::string::npos)
          << "the replaced file's object never reads the file that took its name";
    }
    DoubleRequest close{.op = DoubleOp::kClose, .fileContext = cached};
    EXPECT_EQ(Serve(close), STATUS_SUCCESS);
    ExpectMoved(u"\\doc", "the new one", u"\\doc.new");
  }
}

// A folder with a file open below it is not renamed while that handle stays open; then it is,
// and the file is found below its new name.
TEST_F(WinFspDoubleMount, AFolderWithAFileOpenBelowItIsNotRenamed) {
  Close(Create(u"\\d", true));
  Close(Create(u"\\d\\sub", true));
  PVOID held = Create(u"\\d\\sub\\f", false);
  EXPECT_EQ(Write(held, 0, "below"), STATUS_SUCCESS);
  PVOID folder = nullptr;
  ASSERT_EQ(Open(u"\\d", FILE_DELETE_ACCESS, &folder), STATUS_SUCCESS);
  DoubleRequest rename{.op = DoubleOp::kRename, .fileName = u"\\d", .newFileName = u"\\e",
                       .fileContext = folder};
  EXPECT_EQ(Serve(rename), STATUS_ACCESS_DENIED);
  EXPECT_EQ(Read(held, 0, 100), "below");
  ExpectRefusedUntilClosed(rename, held, u"\\e\\sub\\f", "below", u"\\d");
}

TEST_F(WinFspDoubleMount, StoppingEndsTheDispatcherAndTheMount) {
  vault_->RequestStop();
  runner_.join();
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(live_(), 0u);
  EXPECT_EQ(serving_(0), nullptr);
}

}  // namespace
}  // namespace tsn
