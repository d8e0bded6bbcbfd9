// Damage in the backing folder is told once per item: a chunk that fails authentication (its
// read fails, never comes back short), a header that does, an encrypted name or a long name's
// record that cannot be decoded (left out of the listing). Foreign files are no damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/format/DamageReport.h"
#include "core/format/VaultFileFormat.h"
#include "core/names/NameCrypto.h"
#include "core/fs/shells/Layout.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/core/fs/VaultFsDriverCalls.h"
#include "tests/core/fs/VaultFsFixture.h"
#include "tests/support/ToldLines.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

class VaultFsDamageTest : public VaultFsFixture {
 protected:
  // The lines told that name `path`.
  size_t ToldAbout(const std::u16string& path) const { return told_.CountWith(ToUtf8(path)); }

  // Overwrites bytes of a backing file.
  static void Damage(const std::u16string& path, uint64_t offset, const std::string& bytes) {
    auto file = sys::File::Open(path, sys::kAccessReadWrite, sys::kShareAll,
                                sys::Disposition::kOpenExisting);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->WriteAt(offset, bytes.data(), bytes.size()));
  }

  // Cuts a backing file to `length` bytes.
  static void Cut(const std::u16string& path, uint64_t length) {
    auto file = sys::File::Open(path, sys::kAccessReadWrite, sys::kShareAll,
                                sys::Disposition::kOpenExisting);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->SetEndOfFile(length));
  }

  ToldLines told_;
};

TEST_F(VaultFsDamageTest, AChunkThatFailsAuthenticationIsAnErrorToldOnce) {
  const std::string data(3 * kVaultChunkSize, 'd');
  const std::u16string backing = MakeEncryptedFile(Root(), u"big.bin", data);
  // Inside the second chunk's ciphertext.
  Damage(backing, SlotOffset(1, kVaultChunkSize, kV2SlotOverhead) + 4000, "XYZ");
  DriverCalls calls(Encrypted());
  OpenFileCtx* ctx = calls.MustOpen(u"\\big.bin");
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(calls.Read(ctx, 0, 4096), std::string(4096, 'd'));
  // A read into the damaged chunk fails (never ends short at its start), and so does it again.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(calls.Read(ctx, kVaultChunkSize - 100, 4096).rfind("<status", 0), 0u);
    EXPECT_EQ(calls.Read(ctx, kVaultChunkSize + 10, 100).rfind("<status", 0), 0u);
  }
  EXPECT_EQ(calls.Read(ctx, 2 * kVaultChunkSize, 10), std::string(10, 'd'));
  calls.Close(ctx);
  EXPECT_EQ(ToldAbout(backing), 1u);
  const std::vector<std::string> reported = told_.Lines();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("块 1 认证失败"), std::string::npos) << reported[0];
}

// Damage, not a permission problem: the open of its content is an I/O error (EIO). The file can
// still be described, renamed and deleted, so that the user can put it aside.
TEST_F(VaultFsDamageTest, AHeaderThatFailsAuthenticationIsAnIoErrorToldOnce) {
  const struct {
    const char* what;
    uint64_t offset;
    std::string bytes;
    uint64_t cutAt;  // 0: the length stays
  } cases[] = {{"a flipped byte in the wrapped key", 100, "\x01\x02", 0},
               {"a length no slot accounts for", 0, "", kVaultHeaderSize + 12},
               {"shorter than a header", 0, "", 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    told_.Clear();
    const std::u16string backing = MakeEncryptedFile(Root(), u"doc.txt", "some text");
    if (!c.bytes.empty()) Damage(backing, c.offset, c.bytes);
    if (c.cutAt != 0) Cut(backing, c.cutAt);
    DriverCalls calls(Encrypted());
    OpenFileCtx* ctx = nullptr;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(calls.Open(u"\\doc.txt", &ctx), STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(ToldAbout(backing), 1u);
    ASSERT_EQ(calls.Open(u"\\doc.txt", &ctx, FILE_READ_ATTRIBUTES), STATUS_SUCCESS);
    calls.Close(ctx);
    EXPECT_EQ(calls.Delete(u"\\doc.txt"), STATUS_SUCCESS);
  }
}

TEST_F(VaultFsDamageTest, NamesThatCannotBeDecodedAreLeftOutAndTold) {
  MakeEncryptedFile(Root(), u"kept.txt", "k");
  // An encrypted name with one character changed, a long name's shell whose record holds a
  // damaged name, and foreign entries: a file with a name of another form and a shell being
  // made (no record yet).
  const std::u16string good = DiskName(u"renamed.txt");
  std::u16string bad = good;
  bad[5] = bad[5] == u'A' ? u'B' : u'A';
  const std::u16string badPath = sys::JoinPath(Root(), bad);
  ASSERT_TRUE(WriteEncrypted(badPath, "lost"));
  const std::u16string shell = MakeShell(Root(), LongPlainName(), ShellLayout::kFileKind, "x");
  std::vector<uint8_t> blob = NameBlob(LongPlainName());
  blob.back() ^= 1;
  ASSERT_TRUE(ShellLayout::WriteMeta(shell, ShellLayout::kFileKind, blob));
  const std::u16string foreign = sys::JoinPath(Root(), u"desktop.ini");
  ASSERT_TRUE(WriteEncrypted(foreign, "x"));
  const std::u16string unfinished = MakeShell(Root(), LongPlainName(u'u'), ShellLayout::kFolderKind);
  ASSERT_TRUE(sys::RemoveFile(ShellLayout::MetaOf(unfinished)));

  DriverCalls calls(Encrypted());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(calls.ListNames(u"\\"), std::vector<std::u16string>{u"kept.txt"});
  }
  EXPECT_EQ(ToldAbout(badPath), 1u);
  EXPECT_EQ(ToldAbout(shell), 1u);
  EXPECT_EQ(ToldAbout(foreign), 0u);
  EXPECT_EQ(ToldAbout(unfinished), 0u);
}

// A line names the item by the path the drive shows it under (for a name that cannot be
// decoded, its folder's), then its backing path and what is wrong, a chunk by its index.
TEST_F(VaultFsDamageTest, LinesNameTheItemByItsPathOnTheDrive) {
  Encrypted().SetMountPoint(u"Q:");
  const auto shown = [](const std::u16string& mounted) {
    std::u16string path = u"Q:" + mounted;
    for (char16_t& c : path) c = c == u'\\' ? sys::kPathSeparator : c;
    return ToUtf8(path);
  };
  const std::u16string docs = MakeEncryptedFolder(Root(), u"docs");
  const std::u16string big =
      MakeEncryptedFile(docs, u"big.bin", std::string(2 * kVaultChunkSize, 'b'));
  Damage(big, SlotOffset(1, kVaultChunkSize, kV2SlotOverhead) + 10, "XYZ");
  const std::u16string longFolder = LongPlainName(u'd');
  const std::u16string shell = MakeShell(Root(), longFolder, ShellLayout::kFolderKind);
  const std::u16string inner = MakeEncryptedFile(shell, u"in.txt", "text");
  Damage(inner, 100, "\x01");
  std::u16string bad = DiskName(u"lost.txt");
  bad[5] = bad[5] == u'A' ? u'B' : u'A';
  const std::u16string badPath = sys::JoinPath(docs, bad);
  ASSERT_TRUE(WriteEncrypted(badPath, "lost"));

  DriverCalls calls(Encrypted());
  OpenFileCtx* ctx = calls.MustOpen(u"\\docs\\big.bin");
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(calls.Read(ctx, kVaultChunkSize, 10).rfind("<status", 0), 0u);
  calls.Close(ctx);
  EXPECT_EQ(calls.Open(u"\\" + longFolder + u"\\in.txt", &ctx), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(calls.ListNames(u"\\docs"), std::vector<std::u16string>{u"big.bin"});

  const std::string expected[] = {
      shown(u"\\docs\\big.bin") + "（后备路径 " + ToUtf8(ExtPath(big)) + "）: 块 1 认证失败",
      shown(u"\\" + longFolder + u"\\in.txt") + "（后备路径 " + ToUtf8(ExtPath(inner)) + "）: 文件头",
      "文件夹 " + shown(u"\\docs") + " 中（后备路径 " + ToUtf8(ExtPath(badPath)) +
          "）: 加密文件名无法解密",
  };
  const std::vector<std::string> reported = told_.Lines();
  ASSERT_EQ(reported.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_NE(reported[i].find("[tessarine] 数据损坏: " + expected[i]), std::string::npos)
        << reported[i] << "\n" << expected[i];
  }
}

// A file renamed while open, by itself or with a folder above it, tells damage read through it
// under where it is now: its plain path and its backing path after the move.
TEST_F(VaultFsDamageTest, DamageReadThroughAFileRenamedWhileOpenIsToldWhereItIsNow) {
  Encrypted().SetMountPoint(u"Q:");
  const struct {
    const char* what;
    std::u16string folder;  // the file is "<folder>\\a.bin"
    std::u16string moved;   // the entry renamed: the file or its folder
    std::u16string to;
    std::u16string now;     // the file's path after the move
    bool shell;             // stored in a shell there
  } cases[] = {
      {"the file", u"\\one", u"\\one\\a.bin", u"\\one\\b.bin", u"\\one\\b.bin", false},
      {"its folder", u"\\two", u"\\two", u"\\three", u"\\three\\a.bin", false},
      {"the file, to a long name", u"\\four", u"\\four\\a.bin", u"\\four\\" + LongPlainName(u'r'),
       u"\\four\\" + LongPlainName(u'r'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string folder = MakeEncryptedFolder(Root(), c.folder.substr(1));
    MakeEncryptedFile(folder, u"a.bin", std::string(2 * kVaultChunkSize, 'b'));
    DriverCalls calls(Encrypted());
    OpenFileCtx* ctx = calls.MustOpen(c.folder + u"\\a.bin");
    ASSERT_NE(ctx, nullptr);
    OpenFileCtx* mover = nullptr;
    ASSERT_EQ(calls.Open(c.moved, &mover, FILE_DELETE_ACCESS), STATUS_SUCCESS);
    std::u16string from = c.moved;
    std::u16string to = c.to;
    ASSERT_EQ(Encrypted().Rename(mover, from.data(), to.data(), 0), STATUS_SUCCESS);
    calls.Close(mover);
    const std::u16string backing = Encrypted().TranslateCI(c.now);
    const std::u16string content = c.shell ? ShellLayout::ContentOf(backing) : backing;
    Damage(content, SlotOffset(1, kVaultChunkSize, kV2SlotOverhead) + 10, "XYZ");

    told_.Clear();
    EXPECT_EQ(calls.Read(ctx, kVaultChunkSize, 10).rfind("<status", 0), 0u);
    calls.Close(ctx);
    std::u16string shown = u"Q:" + c.now;
    for (char16_t& ch : shown) ch = ch == u'\\' ? sys::kPathSeparator : ch;
    const std::vector<std::string> reported = told_.Lines();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find("[tessarine] 数据损坏: " + ToUtf8(shown) + "（后备路径 " +
                               ToUtf8(ExtPath(content)) + "）: 块 1 认证失败"),
              std::string::npos)
        << reported[0];
  }
}

// A long name's shell whose record does not decode is hidden from the listing, unless it holds
// content and its record cannot be read at all (then it is listed under its disk name, as one
// without a record); either way its disk name is the hash of the encrypted name of the plain
// name it is reached by: that name is the one the record held. The record is written again from it, and the entry is listed again,
// before anything goes through it; where the kind of the entry cannot be told, the name answers
// an I/O error and nothing is written.
TEST_F(VaultFsDamageTest, AShellRecordThatDoesNotDecodeIsMendedFromTheNameThatReachesIt) {
  enum Harm { kFlipName, kBadKind, kCut };
  const struct {
    const char* what;
    char kind;
    Harm harm;
    bool child;           // a folder shell holding an entry, reached through it
    bool mendable;
  } cases[] = {
      {"a file whose encrypted name has a flipped bit", 'F', kFlipName, false, true},
      {"a file whose kind byte is gone", 'F', kBadKind, false, true},
      {"a folder whose record is cut short, reached through its child", 'D', kCut, true, true},
      {"an empty folder whose kind byte is gone", 'D', kBadKind, false, false},
  };
  char16_t fill = u'a';
  std::vector<std::u16string> shown;  // the entries of earlier cases, mended
  const auto listed = [&](DriverCalls& calls) {
    std::vector<std::u16string> names = calls.ListNames(u"\\");
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    told_.Clear();
    const std::u16string plain = LongPlainName(fill++);
    const std::u16string shell = MakeShell(Root(), plain, c.kind, "kept content");
    if (c.child) MakeEncryptedFile(shell, u"child.txt", "child");
    std::vector<uint8_t> meta = BuildShortMeta(c.kind, NameBlob(plain));
    if (c.harm == kFlipName) meta.back() ^= 1;
    if (c.harm == kBadKind) meta[0] = '?';
    if (c.harm == kCut) meta.resize(10);
    WriteFileBytes(ShellLayout::MetaOf(shell), std::string(meta.begin(), meta.end()));

    DriverCalls calls(Encrypted());
    std::vector<std::u16string> whileDamaged = shown;
    if (c.harm != kFlipName && (c.kind == 'F' || c.child)) {
      whileDamaged.push_back(sys::LastPathSegment(shell));
      std::sort(whileDamaged.begin(), whileDamaged.end());
    }
    EXPECT_EQ(listed(calls), whileDamaged) << "hidden while damaged, or listed under its disk name";
    OpenFileCtx* ctx = nullptr;
    const std::u16string reached = u"\\" + plain + (c.child ? u"\\child.txt" : u"");
    const NTSTATUS opened = calls.Open(reached, &ctx);
    if (!c.mendable) {
      EXPECT_EQ(opened, STATUS_IO_DEVICE_ERROR);
      EXPECT_EQ(calls.Create(u"\\" + plain, &ctx), STATUS_IO_DEVICE_ERROR);
      EXPECT_EQ(ReadFileBytes(ShellLayout::MetaOf(shell)), std::string(meta.begin(), meta.end()));
      EXPECT_EQ(listed(calls), shown);
      EXPECT_EQ(ToldAbout(shell), 2u) << "left out of the listing; cannot be written again";
      // It is removed through the drive, whole (a record being written included); it is never
      // moved (a move writes its record) nor opened for its content.
      ASSERT_TRUE(WriteFileBytes(ShellLayout::TempMetaOf(shell), "partial"));
      EXPECT_EQ(calls.Open(u"\\" + plain, &ctx, FILE_DELETE_ACCESS | FILE_READ_DATA),
                STATUS_IO_DEVICE_ERROR);
      ASSERT_EQ(calls.Open(u"\\" + plain, &ctx, FILE_DELETE_ACCESS), STATUS_SUCCESS);
      std::u16string from = u"\\" + plain;
      std::u16string to = u"\\moved";
      EXPECT_EQ(Encrypted().Rename(ctx, from.data(), to.data(), 0), STATUS_IO_DEVICE_ERROR);
      calls.Close(ctx);
      EXPECT_EQ(ReadFileBytes(ShellLayout::MetaOf(shell)), std::string(meta.begin(), meta.end()));
      EXPECT_EQ(calls.Delete(u"\\" + plain), STATUS_SUCCESS);
      EXPECT_FALSE(sys::GetEntryInfo(shell)) << "the shell went whole";
      continue;
    }
    ASSERT_EQ(opened, STATUS_SUCCESS);
    EXPECT_EQ(calls.Read(ctx, 0, 100), c.child ? "child" : "kept content");
    calls.Close(ctx);
    const std::vector<uint8_t> mended = BuildShortMeta(c.kind, NameBlob(plain));
    EXPECT_EQ(ReadFileBytes(ShellLayout::MetaOf(shell)), std::string(mended.begin(), mended.end()));
    shown.push_back(plain);
    EXPECT_EQ(listed(calls), shown);
    EXPECT_EQ(calls.Create(u"\\" + plain, &ctx), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(ToldAbout(shell), 2u) << "left out of the listing; written again";
    const std::vector<std::string> reported = told_.Lines();
    ASSERT_FALSE(reported.empty());
    EXPECT_NE(reported.back().find("已按名称重写"), std::string::npos) << reported.back();
  }
}

// A shell that holds content but lost its record (a file's content, a folder's entries), or
// whose record is empty (a power cut before it reached the disk), is told once with its backing
// path and listed under its own disk name, through which it is read, renamed and removed; its
// long name is then free again. One that holds nothing (a create cut short) is neither an entry
// nor damage.
TEST_F(VaultFsDamageTest, AShellThatLostItsRecordIsToldListedUnderItsDiskNameAndRemovable) {
  DriverCalls calls(Encrypted());
  const std::u16string fileName = LongPlainName(u'f');
  const std::u16string folderName = LongPlainName(u'd');
  const std::u16string hollowName = LongPlainName(u'h');
  const std::u16string fileShell = MakeShell(Root(), fileName, 'F', "kept content");
  const std::u16string folderShell = MakeShell(Root(), folderName, 'D');
  MakeEncryptedFile(folderShell, u"child.txt", "child");
  const std::u16string hollowShell = MakeShell(Root(), hollowName, 'F', "");
  for (const std::u16string& shell : {fileShell, folderShell, hollowShell}) {
    ASSERT_TRUE(sys::RemoveFile(ShellLayout::MetaOf(shell)));
  }
  const std::u16string emptyShell = MakeShell(Root(), LongPlainName(u'e'), 'F', "kept too");
  ASSERT_TRUE(WriteFileBytes(ShellLayout::MetaOf(emptyShell), ""));
  const std::u16string fileDisk = u"\\" + sys::LastPathSegment(fileShell);
  const std::u16string folderDisk = u"\\" + sys::LastPathSegment(folderShell);
  const std::u16string emptyDisk = u"\\" + sys::LastPathSegment(emptyShell);
  std::vector<std::u16string> expected{fileDisk.substr(1), folderDisk.substr(1), emptyDisk.substr(1)};
  std::sort(expected.begin(), expected.end());
  for (int i = 0; i < 2; ++i) {
    std::vector<std::u16string> names = calls.ListNames(u"\\");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
  }
  for (const std::u16string& shell : {fileShell, folderShell}) {
    EXPECT_EQ(ToldAbout(shell), 1u) << "told once";
    EXPECT_NE(told_.FirstWith(ToUtf8(shell)).find("长文件名记录缺失，以磁盘名 " +
                                                  ToUtf8(sys::LastPathSegment(shell)) + " 列出"),
              std::string::npos)
        << told_.FirstWith(ToUtf8(shell));
  }
  EXPECT_EQ(ToldAbout(hollowShell), 0u) << "holds nothing: no damage";
  EXPECT_NE(told_.FirstWith(ToUtf8(emptyShell)).find("长文件名记录无法解读，以磁盘名"), std::string::npos)
      << told_.FirstWith(ToUtf8(emptyShell));
  OpenFileCtx* emptied = calls.MustOpen(emptyDisk);
  ASSERT_NE(emptied, nullptr);
  EXPECT_EQ(calls.Read(emptied, 0, 100), "kept too");
  calls.Close(emptied);

  OpenFileCtx* ctx = calls.MustOpen(fileDisk);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(calls.Read(ctx, 0, 100), "kept content");
  calls.Close(ctx);
  ctx = calls.MustOpen(folderDisk + u"\\child.txt");
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(calls.Read(ctx, 0, 100), "child");
  calls.Close(ctx);
  // Renamed to a short name and to another long one, its content with it.
  ASSERT_EQ(calls.Open(fileDisk, &ctx, FILE_DELETE_ACCESS), STATUS_SUCCESS);
  std::u16string from = fileDisk;
  std::u16string to = u"\\rescued.txt";
  EXPECT_EQ(Encrypted().Rename(ctx, from.data(), to.data(), 0), STATUS_SUCCESS);
  calls.Close(ctx);
  EXPECT_FALSE(sys::GetEntryInfo(fileShell));
  ctx = calls.MustOpen(u"\\rescued.txt");
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(calls.Read(ctx, 0, 100), "kept content");
  calls.Close(ctx);
  const std::u16string renamed = u"\\" + LongPlainName(u'r');
  ASSERT_EQ(calls.Open(folderDisk, &ctx, FILE_DELETE_ACCESS), STATUS_SUCCESS);
  from = folderDisk;
  to = renamed;
  EXPECT_EQ(Encrypted().Rename(ctx, from.data(), to.data(), 0), STATUS_SUCCESS);
  calls.Close(ctx);
  ctx = calls.MustOpen(renamed + u"\\child.txt");
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(calls.Read(ctx, 0, 100), "child");
  calls.Close(ctx);
  EXPECT_EQ(calls.Delete(renamed + u"\\child.txt"), STATUS_SUCCESS);
  EXPECT_EQ(calls.Delete(renamed), STATUS_SUCCESS);

  // Removed through its disk name; the long names are free again, the hollow one's too.
  const std::u16string again = MakeShell(Root(), fileName, 'F', "x");
  ASSERT_TRUE(sys::RemoveFile(ShellLayout::MetaOf(again)));
  EXPECT_EQ(calls.Delete(fileDisk), STATUS_SUCCESS);
  EXPECT_FALSE(sys::GetEntryInfo(fileShell));
  for (const std::u16string& name : {fileName, folderName, hollowName}) {
    ctx = calls.MustCreate(u"\\" + name);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(calls.Write(ctx, 0, "new"), STATUS_SUCCESS);
    calls.Close(ctx);
  }
  EXPECT_EQ(Encrypted().OpenContextCount(), 0u);
}

// A shell moved to another long name whose new record is still beside the old one (the move's
// last step cut short): the record that its disk name is the digest of is its record, under
// the new name only.
TEST_F(VaultFsDamageTest, AMovedShellsNewRecordBesideTheOldOneIsItsRecord) {
  const std::u16string oldName = LongPlainName(u'o');
  const std::u16string newName = LongPlainName(u'n');
  const std::u16string oldShell = MakeShell(Root(), oldName, 'F', "moved");
  const std::vector<uint8_t> record = BuildShortMeta('F', NameBlob(newName));
  ASSERT_TRUE(WriteFileBytes(ShellLayout::TempMetaOf(oldShell),
                             std::string(record.begin(), record.end())));
  DriverCalls calls(Encrypted());
  // Before the move: still the old name.
  EXPECT_EQ(calls.ListNames(u"\\"), std::vector<std::u16string>{oldName});
  const std::u16string newShell = sys::JoinPath(Root(), DiskName(newName));
  ASSERT_TRUE(sys::MoveEntry(oldShell, newShell, 0));
  EXPECT_EQ(calls.ListNames(u"\\"), std::vector<std::u16string>{newName});
  OpenFileCtx* ctx = nullptr;
  EXPECT_EQ(calls.Open(u"\\" + oldName, &ctx), STATUS_OBJECT_NAME_NOT_FOUND);
  ctx = calls.MustOpen(u"\\" + newName);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(calls.Read(ctx, 0, 100), "moved");
  calls.Close(ctx);
  EXPECT_TRUE(told_.Lines().empty());
  EXPECT_EQ(calls.Delete(u"\\" + newName), STATUS_SUCCESS);
  EXPECT_FALSE(sys::GetEntryInfo(newShell)) << "the shell went whole, the record beside included";
}

}  // namespace
}  // namespace tsn::test
