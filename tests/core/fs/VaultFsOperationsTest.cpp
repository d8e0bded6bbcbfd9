// The operations a mounted vault answers so far: opening and describing entries, the volume,
// security, and the listing of a folder.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/fs/VaultFsCore.h"
#include "platform/Directory.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/fsp/DirInfoPage.h"
#include "tests/core/fs/VaultFsFixture.h"
#include "tests/support/Links.h"
#include "tests/support/ScopedFileFaults.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

using sys::JoinPath;

class VaultFsOperationsTest : public VaultFsFixture {
 protected:
  NTSTATUS Open(VaultFsCore& fs, std::u16string mounted, OpenFileCtx** ctx,
                FSP_FSCTL_FILE_INFO* info) {
    PVOID context = nullptr;
    const NTSTATUS status = fs.Open(mounted.data(), 0, FILE_READ_DATA, &context, info);
    *ctx = static_cast<OpenFileCtx*>(context);
    return status;
  }

  // The status of a listing of the folder through the adapter's listing entry.
  NTSTATUS ListStatus(VaultFsCore& fs, const std::u16string& mounted) {
    OpenFileCtx* ctx = nullptr;
    FSP_FSCTL_FILE_INFO info{};
    EXPECT_EQ(Open(fs, mounted, &ctx, &info), STATUS_SUCCESS);
    FSP_FILE_SYSTEM fileSystem{};
    fileSystem.UserContext = static_cast<Fsp::FileSystemBase*>(&fs);
    std::vector<UINT8> page(64 * 1024);
    ULONG transferred = 0;
    const NTSTATUS status = fs.Interface()->ReadDirectory(
        &fileSystem, ctx, nullptr, nullptr, page.data(), static_cast<ULONG>(page.size()),
        &transferred);
    fs.Close(ctx);
    return status;
  }

  // Name and size of each listed entry, through the adapter's listing entry.
  std::map<std::u16string, uint64_t> List(VaultFsCore& fs, const std::u16string& mounted,
                                          bool* ended = nullptr) {
    OpenFileCtx* ctx = nullptr;
    FSP_FSCTL_FILE_INFO info{};
    EXPECT_EQ(Open(fs, mounted, &ctx, &info), STATUS_SUCCESS);
    FSP_FILE_SYSTEM fileSystem{};
    fileSystem.UserContext = static_cast<Fsp::FileSystemBase*>(&fs);
    std::vector<UINT8> page(64 * 1024);
    ULONG transferred = 0;
    EXPECT_EQ(fs.Interface()->ReadDirectory(&fileSystem, ctx, nullptr, nullptr, page.data(),
                                            static_cast<ULONG>(page.size()), &transferred),
              STATUS_SUCCESS);
    std::map<std::u16string, uint64_t> names;
    const auto end = sys::ReadDirInfoPage(
        page.data(), transferred, [&](const FSP_FSCTL_DIR_INFO& entry, std::u16string_view name) {
          names[std::u16string(name)] = entry.FileInfo.FileSize;
        });
    if (ended != nullptr) *ended = end == sys::DirInfoPageEnd::kEnd;
    fs.Close(ctx);
    return names;
  }
};

TEST_F(VaultFsOperationsTest, TheRootOpensAsAnEmptyFolder) {
  for (VaultFsCore* fs : {&Encrypted(), &Passthrough()}) {
    OpenFileCtx* ctx = nullptr;
    FSP_FSCTL_FILE_INFO info{};
    ASSERT_EQ(Open(*fs, u"\\", &ctx, &info), STATUS_SUCCESS);
    EXPECT_TRUE(ctx->isDirectory);
    EXPECT_NE(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(info.FileSize, 0u);
    EXPECT_EQ(info.ChangeTime, info.LastWriteTime);
    FSP_FSCTL_FILE_INFO again{};
    EXPECT_EQ(fs->GetFileInfo(ctx, &again), STATUS_SUCCESS);
    EXPECT_EQ(again.LastWriteTime, info.LastWriteTime);
    fs->Close(ctx);
    EXPECT_EQ(fs->OpenContextCount(), 0u);

    bool ended = false;
    EXPECT_TRUE(List(*fs, u"\\", &ended).empty());
    EXPECT_TRUE(ended);
  }
}

TEST_F(VaultFsOperationsTest, OpenFindsFilesAndReportsPlainSizes) {
  const struct {
    size_t size;
    uint64_t allocation;
  } sizes[] = {{0, 0}, {1, 4096}, {4096, 4096}, {4097, 8192}};
  for (const auto& c : sizes) {
    const std::u16string name = u"f" + ToUtf16(std::to_string(c.size));
    MakeEncryptedFile(Root(), name, std::string(c.size, 'x'));
    OpenFileCtx* ctx = nullptr;
    FSP_FSCTL_FILE_INFO info{};
    ASSERT_EQ(Open(Encrypted(), u"\\" + name, &ctx, &info), STATUS_SUCCESS);
    EXPECT_FALSE(ctx->isDirectory);
    EXPECT_EQ(info.FileSize, c.size);
    EXPECT_EQ(info.AllocationSize, c.allocation);
    EXPECT_EQ(info.ChangeTime, info.LastWriteTime);
    EXPECT_EQ(info.IndexNumber + info.HardLinks + info.EaSize, 0u);
    Encrypted().Close(ctx);
  }
  EXPECT_EQ(Encrypted().OpenFiles().Count(), 0u);
}

TEST_F(VaultFsOperationsTest, OpenFailures) {
  OpenFileCtx* ctx = nullptr;
  FSP_FSCTL_FILE_INFO info{};
  EXPECT_EQ(Open(Encrypted(), u"\\absent", &ctx, &info), STATUS_OBJECT_NAME_NOT_FOUND);
  // A shell without a readable meta file.
  const std::u16string shell = JoinPath(Root(), DiskName(LongPlainName()));
  ASSERT_TRUE(sys::CreateFolder(shell));
  EXPECT_EQ(Open(Encrypted(), u"\\" + LongPlainName(), &ctx, &info), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(Encrypted().GetSecurityByName(std::u16string(u"\\" + LongPlainName()).data(), nullptr,
                                          nullptr, nullptr),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // A file that does not authenticate under the key: damage, an I/O error.
  ASSERT_TRUE(WriteFileBytes(JoinPath(Root(), DiskName(u"junk")), std::string(200, 'j')));
  EXPECT_EQ(Open(Encrypted(), u"\\junk", &ctx, &info), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(Encrypted().OpenContextCount(), 0u);
  EXPECT_EQ(Encrypted().OpenFiles().Count(), 0u);
}

TEST_F(VaultFsOperationsTest, SecurityAndAttributesByName) {
  MakeEncryptedFolder(Root(), u"dir");
  UINT32 attributes = 0;
  std::vector<uint8_t> descriptor(4096);
  SIZE_T size = descriptor.size();
  std::u16string dir = u"\\DIR";
  EXPECT_EQ(Encrypted().GetSecurityByName(dir.data(), &attributes, descriptor.data(), &size),
            STATUS_SUCCESS);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // The volume's one descriptor (the mounting user's alone; none to report on POSIX).
  SIZE_T reported = 0;
  Encrypted().GetSecurity(nullptr, nullptr, &reported);
  EXPECT_EQ(size, reported);
  std::u16string absent = u"\\nothing";
  EXPECT_EQ(Encrypted().GetSecurityByName(absent.data(), &attributes, nullptr, nullptr),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(Encrypted().GetSecurity(nullptr, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(Encrypted().SetSecurity(nullptr, 0, nullptr), STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(VaultFsOperationsTest, VolumeInformation) {
  VaultFsCore fs(VaultOptions{Root(), false, 5000, std::u16string(40, u'L')}, kMasterKey);
  FSP_FSCTL_VOLUME_INFO info{};
  ASSERT_EQ(fs.GetVolumeInfo(&info), STATUS_SUCCESS);
  EXPECT_EQ(info.TotalSize, 5000u);
  EXPECT_GT(info.FreeSize, 0u);
  EXPECT_EQ(info.VolumeLabelLength, 62);
  EXPECT_EQ(std::u16string(info.VolumeLabel), std::u16string(31, u'L'));
  // A new label is not taken; the answer carries the volume's information all the same.
  std::u16string label = u"other";
  FSP_FSCTL_VOLUME_INFO answered{};
  EXPECT_EQ(fs.SetVolumeLabelW(label.data(), &answered), STATUS_SUCCESS);
  EXPECT_EQ(answered.TotalSize, 5000u);
  EXPECT_EQ(std::u16string(answered.VolumeLabel), std::u16string(31, u'L'));
  ASSERT_EQ(fs.GetVolumeInfo(&info), STATUS_SUCCESS);
  EXPECT_EQ(info.VolumeLabel[0], u'L');

  VaultFsCore gone(VaultOptions{Root() + u"/missing", true, 1, u""}, kMasterKey);
  ASSERT_EQ(gone.GetVolumeInfo(&info), STATUS_SUCCESS);
  EXPECT_EQ(info.FreeSize, 0u);
  EXPECT_EQ(info.VolumeLabelLength, 0);
}

TEST_F(VaultFsOperationsTest, ListingShowsPlainNamesAndSizes) {
  MakeEncryptedFile(Root(), u"small.txt", "12345");
  MakeEncryptedFolder(Root(), u"Folder");
  MakeShell(Root(), LongPlainName(u'F'), 'F', "long content");
  MakeShell(Root(), LongPlainName(u'D'), 'D');
  const std::u16string brokenShell = JoinPath(Root(), DiskName(LongPlainName(u'B')));
  ASSERT_TRUE(sys::CreateFolder(brokenShell));
  ASSERT_TRUE(WriteFileBytes(JoinPath(Root(), u"foreign.doc"), "not ours"));
  ASSERT_TRUE(WriteFileBytes(JoinPath(Root(), DiskName(u"damaged")), "short"));
  ASSERT_TRUE(WriteFileBytes(JoinPath(Root(), DiskName(u"x") + u".tmp"), "temp"));
  // Where the system makes symbolic links, one under an encrypted name stays hidden too.
  MakeSymlink(outside_.Path(), JoinPath(Root(), DiskName(u"link")));

  const std::map<std::u16string, uint64_t> expected = {
      {u"small.txt", 5},  {u"Folder", 0}, {LongPlainName(u'F'), 12},
      {LongPlainName(u'D'), 0}, {u"damaged", 0},
  };
  EXPECT_EQ(List(Encrypted(), u"\\"), expected);

  // An open file lists with what it holds now, unflushed growth included.
  OpenFileCtx* ctx = nullptr;
  FSP_FSCTL_FILE_INFO info{};
  ASSERT_EQ(Open(Encrypted(), u"\\small.txt", &ctx, &info), STATUS_SUCCESS);
  std::string err;
  ASSERT_TRUE(ctx->fcb->file->WriteAt(5, "678", 3, err));
  EXPECT_EQ(List(Encrypted(), u"\\")[u"small.txt"], 8u);
  Encrypted().Close(ctx);
  EXPECT_EQ(List(Encrypted(), u"\\")[u"small.txt"], 8u);

  // Inside a folder shell, its meta file is not an entry.
  MakeEncryptedFile(JoinPath(Root(), DiskName(LongPlainName(u'D'))), u"child", "c");
  EXPECT_EQ(List(Encrypted(), u"\\" + LongPlainName(u'D')),
            (std::map<std::u16string, uint64_t>{{u"child", 1}}));
}

// A folder that cannot be opened fails its listing with the reason, in both modes; a size that
// could not be probed for want of descriptors fails the stat and the listing rather than show 0,
// and is not remembered: the next look-up probes again.
TEST_F(VaultFsOperationsTest, WhatCouldNotBeReadFailsAndIsNotRemembered) {
  ScopedFileFaults faults;
  MakeEncryptedFile(Root(), u"a.txt", "12345");
  ASSERT_TRUE(WriteFileBytes(JoinPath(Root(), u"p.txt"), "123"));
  for (VaultFsCore* fs : {&Encrypted(), &Passthrough()}) {
    sys::FileFaultHooks().listing.Arm(1);
    EXPECT_EQ(ListStatus(*fs, u"\\"), STATUS_TOO_MANY_OPENED_FILES);
  }
  EXPECT_EQ(List(Passthrough(), u"\\").size(), 2u);

  std::u16string name = u"\\a.txt";
  FSP_FSCTL_FILE_INFO info{};
  sys::FileFaultHooks().open.Arm(1);
  EXPECT_EQ(Encrypted().QueryFileInfoByName(name.data(), &info), STATUS_TOO_MANY_OPENED_FILES);
  EXPECT_EQ(Encrypted().QueryFileInfoByName(name.data(), &info), STATUS_SUCCESS);
  EXPECT_EQ(info.FileSize, 5u);

  MakeEncryptedFile(Root(), u"b.txt", "1234567");
  sys::FileFaultHooks().open.Arm(1);
  EXPECT_EQ(ListStatus(Encrypted(), u"\\"), STATUS_TOO_MANY_OPENED_FILES);
  EXPECT_EQ(List(Encrypted(), u"\\"),
            (std::map<std::u16string, uint64_t>{{u"a.txt", 5}, {u"b.txt", 7}}));
}

// In passthrough mode a user's ".tmp" files are listed like any other; only a target that a
// rename has set aside meanwhile is not.
TEST_F(VaultFsOperationsTest, PassthroughListingShowsTheUsersTmpFiles) {
  ASSERT_TRUE(WriteFileBytes(JoinPath(Root(), u"notes.tmp"), "1"));
  // Another base name: on Windows "notes.TMP" would be the same file.
  ASSERT_TRUE(WriteFileBytes(JoinPath(Root(), u"draft.TMP"), "22"));
  ASSERT_TRUE(WriteFileBytes(JoinPath(Root(), u"notes.tmp.txt"), "333"));
  ASSERT_TRUE(WriteFileBytes(JoinPath(Root(), u".replaced-0123456789abcdef.tmp"), "aside"));
  ASSERT_TRUE(WriteFileBytes(JoinPath(Root(), u".replaced-draft.tmp"), "4444"));
  ASSERT_TRUE(sys::CreateFolder(JoinPath(Root(), u"~sFolder")));
  EXPECT_EQ(List(Passthrough(), u"\\"),
            (std::map<std::u16string, uint64_t>{{u"notes.tmp", 1},
                                                {u"draft.TMP", 2},
                                                {u"notes.tmp.txt", 3},
                                                {u".replaced-draft.tmp", 4},
                                                {u"~sFolder", 0}}));
}

}  // namespace
}  // namespace tsn::test
