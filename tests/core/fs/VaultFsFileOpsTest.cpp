// Creating, reading, writing, resizing, flushing, timing and deleting files through the
// operations the driver calls, in both modes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/file/FileCrypto.h"
#include "core/fs/VaultFsCore.h"
#include "platform/Directory.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/WinError.h"
#include "tests/core/fs/VaultFsDriverCalls.h"
#include "tests/core/fs/VaultFsFixture.h"
#include "tests/support/Wine.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScopedFileFaults.h"
#include "tests/support/V1VaultWriter.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

using namespace std::chrono_literals;
using sys::JoinPath;

class VaultFsFileOpsTest : public VaultFsFixture {
 protected:
  // Both modes, each with its calls, named for failure messages.
  struct Mode {
    const char* name;
    VaultFsCore* fs;
  };
  std::vector<Mode> Modes() { return {{"encrypted", &Encrypted()}, {"passthrough", &Passthrough()}}; }

  // The plain content of a mounted file, read through a fresh open.
  static std::string Content(VaultFsCore& fs, const std::u16string& path) {
    DriverCalls calls(fs);
    OpenFileCtx* ctx = calls.MustOpen(path);
    if (ctx == nullptr) return "<no open>";
    const std::string data = calls.Read(ctx, 0, static_cast<ULONG>(calls.Info(ctx).FileSize + 1));
    calls.Close(ctx);
    return data;
  }
};

TEST_F(VaultFsFileOpsTest, CreateWriteReadAndReopenAtEdgeSizes) {
  const struct {
    size_t size;
    uint64_t allocation;
  } cases[] = {{0, 0}, {1, 4096}, {4096, 4096}, {4097, 8192}, {(1u << 20) + 1, (1u << 20) + 4096}};
  for (const Mode& mode : Modes()) {
    DriverCalls calls(*mode.fs);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(mode.name) + " size " + std::to_string(c.size));
      const std::u16string path = u"\\file" + ToUtf16(std::to_string(c.size));
      const std::string data = PatternBytes(c.size, c.size);
      OpenFileCtx* ctx = calls.MustCreate(path);
      ASSERT_NE(ctx, nullptr);
      ULONG written = 0;
      EXPECT_EQ(calls.Write(ctx, 0, data, &written), STATUS_SUCCESS);
      EXPECT_EQ(written, c.size);
      const FSP_FSCTL_FILE_INFO info = calls.Info(ctx);
      EXPECT_EQ(info.FileSize, c.size);
      EXPECT_EQ(info.AllocationSize, c.allocation);
      EXPECT_EQ(info.ChangeTime, info.LastWriteTime);
      EXPECT_TRUE(SameBytes(calls.Read(ctx, 0, static_cast<ULONG>(c.size + 10)), data));
      EXPECT_EQ(calls.Read(ctx, c.size, 10), "") << "a read at the end gives nothing";
      EXPECT_EQ(calls.Read(ctx, c.size + 100, 10), "");
      calls.Close(ctx);
      EXPECT_TRUE(SameBytes(Content(*mode.fs, path), data));
    }
    EXPECT_EQ(mode.fs->OpenContextCount(), 0u);
  }
  EXPECT_EQ(Encrypted().OpenFiles().Count(), 0u);
}

TEST_F(VaultFsFileOpsTest, TwoContextsSeeEachOthersUnflushedData) {
  DriverCalls calls(Encrypted());
  OpenFileCtx* writer = calls.MustCreate(u"\\shared");
  OpenFileCtx* reader = calls.MustOpen(u"\\SHARED");
  ASSERT_TRUE(writer && reader);
  EXPECT_EQ(writer->fcb, reader->fcb);
  ASSERT_EQ(calls.Write(writer, 0, "not yet on disk"), STATUS_SUCCESS);
  EXPECT_EQ(calls.Info(reader).FileSize, 15u);
  EXPECT_EQ(calls.Read(reader, 4, 20), "yet on disk");
  EXPECT_EQ(ReadEncrypted(writer->backingPath), "") << "the data is still in the cache";
  calls.Close(writer);
  calls.Close(reader);
  EXPECT_EQ(Content(Encrypted(), u"\\shared"), "not yet on disk");
}

TEST_F(VaultFsFileOpsTest, WriteToEndAndConstrainedWrites) {
  const struct {
    const char* what;
    uint64_t offset;
    std::string data;
    bool toEnd;
    bool constrained;
    ULONG written;
    std::string after;
  } cases[] = {
      {"append", 1, "XY", true, false, 2, "helloXY"},
      {"append, constrained: nothing", 0, "XY", true, true, 0, "hello"},
      {"constrained from the end", 5, "XY", false, true, 0, "hello"},
      {"constrained beyond the end", 9, "XY", false, true, 0, "hello"},
      {"constrained across the end", 3, "XYZW", false, true, 2, "helXY"},
      {"constrained inside", 1, "ab", false, true, 2, "hablo"},
      {"plain write past the end", 7, "Z", false, false, 1, std::string("hello\0\0Z", 8)},
  };
  for (const Mode& mode : Modes()) {
    DriverCalls calls(*mode.fs);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(mode.name) + ": " + c.what);
      OpenFileCtx* ctx = nullptr;
      ASSERT_EQ(calls.Create(u"\\w", &ctx), STATUS_SUCCESS);
      ASSERT_EQ(calls.Write(ctx, 0, "hello"), STATUS_SUCCESS);
      ULONG written = 99;
      EXPECT_EQ(calls.Write(ctx, c.offset, c.data, &written, c.toEnd, c.constrained), STATUS_SUCCESS);
      EXPECT_EQ(written, c.written);
      EXPECT_EQ(calls.Info(ctx).FileSize, c.after.size());
      EXPECT_EQ(calls.Read(ctx, 0, 100), c.after);
      mode.fs->Cleanup(ctx, nullptr, FspCleanupDelete);
      calls.Close(ctx);
    }
  }
}

// Appends from many contexts at once each land whole at their own end of file.
TEST_F(VaultFsFileOpsTest, ConcurrentAppendsNeverOverlap) {
  constexpr int kThreads = 6;
  constexpr int kAppends = 60;
  for (const Mode& mode : Modes()) {
    SCOPED_TRACE(mode.name);
    DriverCalls calls(*mode.fs);
    OpenFileCtx* keep = calls.MustCreate(u"\\log");
    ASSERT_NE(keep, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        OpenFileCtx* ctx = calls.MustOpen(u"\\log");
        for (int i = 0; i < kAppends; ++i) {
          const std::string record = std::string(1, static_cast<char>('A' + t)) + "-" +
                                     std::to_string(1000 + i) + "\n";
          EXPECT_EQ(calls.Write(ctx, 0, record, nullptr, /*toEnd=*/true), STATUS_SUCCESS);
        }
        calls.Close(ctx);
      });
    }
    for (std::thread& thread : threads) thread.join();
    const std::string all = calls.Read(keep, 0, 1 << 20);
    calls.Close(keep);
    ASSERT_EQ(all.size(), size_t{kThreads} * kAppends * 7);
    std::set<std::string> records;
    for (size_t at = 0; at < all.size(); at += 7) records.insert(all.substr(at, 7));
    EXPECT_EQ(records.size(), size_t{kThreads} * kAppends) << "every record is whole and unique";
  }
}

TEST_F(VaultFsFileOpsTest, SizesAllocationsAndOverwrite) {
  for (const Mode& mode : Modes()) {
    SCOPED_TRACE(mode.name);
    DriverCalls calls(*mode.fs);
    OpenFileCtx* ctx = calls.MustCreate(u"\\sized");
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(calls.Write(ctx, 0, "0123456789"), STATUS_SUCCESS);
    FSP_FSCTL_FILE_INFO info{};
    // A larger allocation changes nothing; a smaller one cuts the file.
    EXPECT_EQ(mode.fs->SetFileSize(ctx, 5000, 1, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.FileSize, 10u);
    EXPECT_EQ(mode.fs->SetFileSize(ctx, 4, 1, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.FileSize, 4u);
    // Growing adds zeros, across the first chunk's end.
    EXPECT_EQ(mode.fs->SetFileSize(ctx, (1u << 20) + 3, 0, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.FileSize, (1u << 20) + 3);
    EXPECT_EQ(calls.Read(ctx, (1u << 20) - 2, 10), std::string(5, '\0'));
    EXPECT_EQ(calls.Read(ctx, 0, 5), std::string("0123\0", 5));
    // Overwrite: attributes added, or replaced, and the file emptied either way.
    EXPECT_EQ(mode.fs->Overwrite(ctx, FILE_ATTRIBUTE_READONLY, 0, 0, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.FileSize, 0u);
    EXPECT_NE(info.FileAttributes & FILE_ATTRIBUTE_READONLY, 0u);
    ASSERT_EQ(calls.Write(ctx, 0, "x"), STATUS_SUCCESS);
    EXPECT_EQ(mode.fs->Overwrite(ctx, 0, 0, 0, &info), STATUS_SUCCESS);
    EXPECT_NE(info.FileAttributes & FILE_ATTRIBUTE_READONLY, 0u) << "attributes 0 keep them";
    EXPECT_EQ(mode.fs->Overwrite(ctx, FILE_ATTRIBUTE_NORMAL, 1, 0, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.FileAttributes & FILE_ATTRIBUTE_READONLY, 0u) << "replaced";
    calls.Close(ctx);
    EXPECT_EQ(Content(*mode.fs, u"\\sized"), "");
  }
}

TEST_F(VaultFsFileOpsTest, LegacyFilesAreReadOnly) {
  const std::u16string path = JoinPath(Root(), DiskName(u"old"));
  ASSERT_TRUE(WriteV1VaultFile(path, kMasterKey, "legacy content", 4096));
  DriverCalls calls(Encrypted());
  OpenFileCtx* ctx = calls.MustOpen(u"\\old");
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(calls.Read(ctx, 7, 100), "content");
  EXPECT_EQ(calls.Write(ctx, 0, "x"), STATUS_ACCESS_DENIED);
  EXPECT_EQ(calls.Write(ctx, 0, "x", nullptr, true), STATUS_ACCESS_DENIED);
  FSP_FSCTL_FILE_INFO info{};
  EXPECT_EQ(Encrypted().SetFileSize(ctx, 3, 0, &info), STATUS_ACCESS_DENIED);
  EXPECT_EQ(Encrypted().Overwrite(ctx, 0, 0, 0, &info), STATUS_ACCESS_DENIED);
  calls.Close(ctx);
  EXPECT_EQ(Content(Encrypted(), u"\\old"), "legacy content");
}

// Times set while data waits in the cache are not moved by the write-back of that data.
TEST_F(VaultFsFileOpsTest, TimesSetBeforeTheLastCloseSurviveIt) {
  constexpr UINT64 kWriteTime = 130000000000000000ull;   // 2012
  constexpr UINT64 kAccessTime = 131000000000000000ull;  // 2016
  for (const Mode& mode : Modes()) {
    SCOPED_TRACE(mode.name);
    DriverCalls calls(*mode.fs);
    OpenFileCtx* ctx = calls.MustCreate(u"\\timed");
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(calls.Write(ctx, 0, PatternBytes(3u << 20, 3)), STATUS_SUCCESS);
    FSP_FSCTL_FILE_INFO info{};
    ASSERT_EQ(mode.fs->SetBasicInfo(ctx, 0, 0, kAccessTime, kWriteTime, 0, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.LastWriteTime, kWriteTime);
    EXPECT_EQ(info.LastAccessTime, kAccessTime);
    const UINT32 attributes = info.FileAttributes;
    // Attributes 0 and INVALID_FILE_ATTRIBUTES and times 0 change nothing.
    ASSERT_EQ(mode.fs->SetBasicInfo(ctx, INVALID_FILE_ATTRIBUTES, 0, 0, 0, 12345, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.FileAttributes, attributes);
    EXPECT_EQ(info.LastWriteTime, kWriteTime);
    calls.Close(ctx);
    const std::optional<sys::EntryInfo> entry = sys::GetEntryInfo(JoinPath(
        Root(), mode.fs == &Encrypted() ? DiskName(u"timed") : std::u16string(u"timed")));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->lastWriteTime, kWriteTime);
  }
  // Folders take times as well.
  DriverCalls calls(Encrypted());
  OpenFileCtx* folder = nullptr;
  ASSERT_EQ(calls.Create(u"\\dir", &folder, true), STATUS_SUCCESS);
  FSP_FSCTL_FILE_INFO info{};
  ASSERT_EQ(Encrypted().SetBasicInfo(folder, 0, 0, 0, kWriteTime, 0, &info), STATUS_SUCCESS);
  EXPECT_EQ(info.LastWriteTime, kWriteTime);
  EXPECT_EQ(info.FileSize, 0u);
  calls.Close(folder);
}

TEST_F(VaultFsFileOpsTest, FlushWritesOneFileOrTheWholeVolume) {
  DriverCalls calls(Encrypted());
  FSP_FSCTL_FILE_INFO info{};
  EXPECT_EQ(Encrypted().Flush(nullptr, nullptr), STATUS_SUCCESS) << "nothing open";
  OpenFileCtx* a = calls.MustCreate(u"\\a");
  OpenFileCtx* b = calls.MustCreate(u"\\b");
  OpenFileCtx* folder = calls.MustOpen(u"\\");
  ASSERT_TRUE(a && b && folder);
  ASSERT_EQ(calls.Write(a, 0, "alpha"), STATUS_SUCCESS);
  ASSERT_EQ(calls.Write(b, 0, "beta"), STATUS_SUCCESS);
  EXPECT_EQ(Encrypted().Flush(a, &info), STATUS_SUCCESS);
  EXPECT_EQ(info.FileSize, 5u);
  EXPECT_EQ(ReadEncrypted(a->backingPath), "alpha");
  EXPECT_EQ(ReadEncrypted(b->backingPath), "");
  EXPECT_EQ(Encrypted().Flush(nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(ReadEncrypted(b->backingPath), "beta");
  EXPECT_EQ(Encrypted().Flush(folder, &info), STATUS_SUCCESS);
  EXPECT_EQ(info.FileSize, 0u);
  {
    ScopedFileFaults faults;
    ASSERT_EQ(calls.Write(a, 0, "ALPHA"), STATUS_SUCCESS);
    faults->flush.Arm(1);
    EXPECT_EQ(Encrypted().Flush(a, nullptr), STATUS_IO_DEVICE_ERROR);
    ASSERT_EQ(calls.Write(a, 0, "ALPHA"), STATUS_SUCCESS);
    faults->write.Arm(1);
    EXPECT_EQ(Encrypted().Flush(a, nullptr), STATUS_DISK_FULL) << "a full disk is told as such";
  }
  for (OpenFileCtx* ctx : {a, b, folder}) calls.Close(ctx);
  EXPECT_EQ(Content(Encrypted(), u"\\a"), "ALPHA") << "the last close writes it back";

  // Passthrough: a flush of a file pushes its handle; the volume has nothing to do.
  DriverCalls plain(Passthrough());
  OpenFileCtx* p = plain.MustCreate(u"\\p");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(plain.Write(p, 0, "plain"), STATUS_SUCCESS);
  EXPECT_EQ(Passthrough().Flush(p, &info), STATUS_SUCCESS);
  EXPECT_EQ(info.FileSize, 5u);
  EXPECT_EQ(Passthrough().Flush(nullptr, nullptr), STATUS_SUCCESS);
  plain.Close(p);
}

// Told on standard error whether the debug switch is on or not, once, by the file's path on the
// drive and its backing path; a close that writes its file back tells nothing.
TEST_F(VaultFsFileOpsTest, AFailedWriteBackAtTheLastCloseIsToldOnceByTheFilesPath) {
  for (const bool debug : {false, true}) {
    ScopedEnv env("TESSARINE_WINFSP_DEBUG", debug ? std::optional<std::string>("") : std::nullopt);
    DriverCalls calls(Encrypted());
    const std::u16string name = debug ? u"\\late1" : u"\\late2";
    OpenFileCtx* ctx = calls.MustCreate(name);
    ASSERT_NE(ctx, nullptr);
    const std::u16string backing = ctx->backingPath;
    ASSERT_EQ(calls.Write(ctx, 0, "late data"), STATUS_SUCCESS);
    ScopedFileFaults faults;
    faults->write.Arm(1);
    testing::internal::CaptureStderr();
    calls.Close(ctx);
    std::string output = testing::internal::GetCapturedStderr();
    std::u16string shown = name;
    for (char16_t& c : shown) c = c == u'\\' ? sys::kPathSeparator : c;
    const std::string start =
        "[tessarine] Close 写回失败: " + ToUtf8(shown) + "（后备路径 " + ToUtf8(backing) + "）: ";
    // The system's own words for what went wrong: a full disk here.
    EXPECT_EQ(output, start + "写入密文块失败: " + sys::WinErrorText(sys::kErrDiskFull) + "\n");
    EXPECT_EQ(Content(Encrypted(), name), "late data") << "the close's own write-back";

    ctx = calls.MustOpen(name);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(calls.Write(ctx, 0, "LATE"), STATUS_SUCCESS);
    testing::internal::CaptureStderr();
    calls.Close(ctx);
    output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(output, "");
  }
}

TEST_F(VaultFsFileOpsTest, CreateOfExistingNamesAndLongNames) {
  DriverCalls calls(Encrypted());
  OpenFileCtx* ctx = nullptr;
  MakeEncryptedFile(Root(), u"there", "x");
  EXPECT_EQ(calls.Create(u"\\THERE", &ctx), STATUS_OBJECT_NAME_COLLISION);
  // A shell without its record that holds an entry of its own is a folder that lost its name:
  // its long name gives the record back, and it is there for Create and Open alike.
  const std::u16string broken = JoinPath(Root(), DiskName(LongPlainName(u'b')));
  ASSERT_TRUE(sys::CreateFolder(broken));
  ASSERT_TRUE(WriteFileBytes(JoinPath(broken, u"x"), "x"));
  EXPECT_EQ(calls.Create(u"\\" + LongPlainName(u'b'), &ctx), STATUS_OBJECT_NAME_COLLISION);
  ASSERT_EQ(calls.Open(u"\\" + LongPlainName(u'b'), &ctx), STATUS_SUCCESS);
  EXPECT_TRUE(ctx->isDirectory);
  calls.Close(ctx);

  // Long names: the shell with its meta file first, the content in "c".
  for (const bool directory : {false, true}) {
    const std::u16string name = LongPlainName(directory ? u'd' : u'f');
    ASSERT_EQ(calls.Create(u"\\" + name, &ctx, directory), STATUS_SUCCESS);
    const std::u16string shell = JoinPath(Root(), DiskName(name));
    char kind = 0;
    std::vector<uint8_t> blob;
    ASSERT_TRUE(VaultFsCore::ReadShortMeta(shell, kind, blob));
    EXPECT_EQ(kind, directory ? 'D' : 'F');
    EXPECT_EQ(blob, NameBlob(name));
    EXPECT_EQ(ctx->isDirectory, directory);
    EXPECT_EQ(ctx->backingPath, ExtPath(directory ? shell : JoinPath(shell, u"c")));
    if (!directory) {
      ASSERT_EQ(calls.Write(ctx, 0, "long"), STATUS_SUCCESS);
    }
    calls.Close(ctx);
  }
  EXPECT_EQ(Content(Encrypted(), u"\\" + LongPlainName(u'f')), "long");
  // An empty folder of the shell's name (a shell cut short), or one holding only a record being
  // written that names nothing, is taken over.
  const std::u16string emptyShell = JoinPath(Root(), DiskName(LongPlainName(u'e')));
  ASSERT_TRUE(sys::CreateFolder(emptyShell));
  ASSERT_EQ(calls.Create(u"\\" + LongPlainName(u'e'), &ctx), STATUS_SUCCESS);
  calls.Close(ctx);
  EXPECT_TRUE(sys::GetEntryInfo(JoinPath(emptyShell, u"c")));
  const std::u16string fullShell = JoinPath(Root(), DiskName(LongPlainName(u'g')));
  ASSERT_TRUE(sys::CreateFolder(fullShell));
  ASSERT_TRUE(WriteFileBytes(JoinPath(fullShell, u"m.tmp"), "left over"));
  ASSERT_EQ(calls.Create(u"\\" + LongPlainName(u'g'), &ctx), STATUS_SUCCESS);
  calls.Close(ctx);
  EXPECT_EQ(Content(Encrypted(), u"\\" + LongPlainName(u'g')), "");
  // A folder below a missing one cannot be made.
  EXPECT_EQ(calls.Create(u"\\missing\\inner", &ctx, true), STATUS_CANNOT_MAKE);
  EXPECT_EQ(Encrypted().OpenContextCount(), 0u);
}

TEST_F(VaultFsFileOpsTest, DeletingFilesFoldersAndShells) {
  DriverCalls calls(Encrypted());
  OpenFileCtx* ctx = nullptr;
  const std::u16string plainFile = MakeEncryptedFile(Root(), u"plain", "p");
  const std::u16string folder = MakeEncryptedFolder(Root(), u"folder");
  const std::u16string fileShell = MakeShell(Root(), LongPlainName(u'f'), 'F', "in a shell");
  const std::u16string folderShell = MakeShell(Root(), LongPlainName(u'd'), 'D');

  // Cleanup without the delete bit changes nothing.
  ASSERT_EQ(calls.Open(u"\\plain", &ctx), STATUS_SUCCESS);
  Encrypted().Cleanup(ctx, nullptr, 0);
  calls.Close(ctx);
  EXPECT_TRUE(sys::GetEntryInfo(plainFile));
  EXPECT_EQ(calls.Delete(u"\\plain"), STATUS_SUCCESS);
  EXPECT_FALSE(sys::GetEntryInfo(plainFile));

  // Folders must be empty; hidden temporary files count, a folder shell's meta file does not.
  ASSERT_TRUE(WriteFileBytes(JoinPath(folder, u"x.tmp"), "t"));
  EXPECT_EQ(calls.Delete(u"\\folder"), STATUS_DIRECTORY_NOT_EMPTY);
  ASSERT_TRUE(sys::RemoveFile(JoinPath(folder, u"x.tmp")));
  EXPECT_EQ(calls.Delete(u"\\folder"), STATUS_SUCCESS);
  EXPECT_FALSE(sys::GetEntryInfo(folder));
  const std::u16string child = MakeEncryptedFile(folderShell, u"child", "c");
  EXPECT_EQ(calls.Delete(u"\\" + LongPlainName(u'd')), STATUS_DIRECTORY_NOT_EMPTY);
  ASSERT_TRUE(sys::RemoveFile(child));
  EXPECT_EQ(calls.Delete(u"\\" + LongPlainName(u'd')), STATUS_SUCCESS);
  EXPECT_FALSE(sys::GetEntryInfo(folderShell));

  // A file in a shell that another context holds: its content and meta file go at once, the
  // shell folder at the latest with the last close; the holder still reads what it had.
  OpenFileCtx* holder = calls.MustOpen(u"\\" + LongPlainName(u'f'));
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(calls.Delete(u"\\" + LongPlainName(u'f')), STATUS_SUCCESS);
  if (!test::RunningUnderWine()) {
    // Windows keeps a deleted name until its last handle closes.
    EXPECT_FALSE(sys::GetEntryInfo(JoinPath(fileShell, u"c")));
    EXPECT_FALSE(sys::GetEntryInfo(JoinPath(fileShell, u"m")));
  }
  EXPECT_TRUE(holder->fcb->deleted);
  EXPECT_EQ(calls.Read(holder, 0, 100), "in a shell");
  calls.Close(holder);
  EXPECT_FALSE(sys::GetEntryInfo(fileShell));
  EXPECT_EQ(Encrypted().OpenFiles().Count(), 0u);
  EXPECT_EQ(calls.Open(u"\\" + LongPlainName(u'f'), &ctx), STATUS_OBJECT_NAME_NOT_FOUND);

  // Passthrough.
  DriverCalls plain(Passthrough());
  ASSERT_TRUE(WriteFileBytes(JoinPath(Root(), u"p.txt"), "p"));
  EXPECT_EQ(plain.Delete(u"\\p.txt"), STATUS_SUCCESS);
  EXPECT_FALSE(sys::GetEntryInfo(JoinPath(Root(), u"p.txt")));
}

// A delete that fails on disk leaves the file's record in place: nothing marks it deleted, and
// its data is still written back.
TEST_F(VaultFsFileOpsTest, AFailedDeleteKeepsTheFileAndItsData) {
  DriverCalls calls(Encrypted());
  OpenFileCtx* ctx = calls.MustCreate(u"\\kept");
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(calls.Write(ctx, 0, "precious"), STATUS_SUCCESS);
  // The backing file moves away and a folder takes its name: deleting the name fails.
  const std::u16string path = ctx->backingPath;
  const std::u16string aside = JoinPath(Root(), u"aside");
  ASSERT_TRUE(sys::MoveEntry(path, aside, 0));
  ASSERT_TRUE(sys::CreateFolder(path));
  Encrypted().Cleanup(ctx, nullptr, FspCleanupDelete);
  EXPECT_FALSE(ctx->fcb->deleted);
  EXPECT_NE(Encrypted().OpenFiles().Find(path), nullptr);
  calls.Close(ctx);
  EXPECT_EQ(ReadEncrypted(aside), "precious");
}

// A file whose content cannot be opened still opens for a caller that does not want its
// content: it can be described, and deleted.
TEST_F(VaultFsFileOpsTest, FilesWithoutReadableContentCanBeDeleted) {
  DriverCalls calls(Encrypted());
  OpenFileCtx* ctx = nullptr;
  const std::u16string junk = JoinPath(Root(), DiskName(u"junk"));
  ASSERT_TRUE(WriteFileBytes(junk, std::string(300, 'j')));
  EXPECT_EQ(calls.Open(u"\\junk", &ctx), STATUS_IO_DEVICE_ERROR);
  ASSERT_EQ(calls.Open(u"\\junk", &ctx, FILE_READ_ATTRIBUTES), STATUS_SUCCESS);
  EXPECT_FALSE(ctx->fcb);
  EXPECT_EQ(calls.Info(ctx).FileSize, 0u) << "as listed";
  EXPECT_EQ(calls.Read(ctx, 0, 10), "<status 0xc0000022>");
  EXPECT_EQ(calls.Write(ctx, 0, "x"), STATUS_ACCESS_DENIED);
  calls.Close(ctx);
  EXPECT_EQ(calls.Delete(u"\\junk"), STATUS_SUCCESS);
  EXPECT_FALSE(sys::GetEntryInfo(junk));

  // A file shell without its content file: an empty file, never a folder, never access denied.
  const std::u16string shell = MakeShell(Root(), LongPlainName(u'c'), 'F', "gone");
  ASSERT_TRUE(sys::RemoveFile(JoinPath(shell, u"c")));
  const auto listed = calls.ListInfo(u"\\");
  ASSERT_EQ(listed.count(LongPlainName(u'c')), 1u);
  EXPECT_EQ(listed.at(LongPlainName(u'c')).FileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(listed.at(LongPlainName(u'c')).FileSize, 0u);
  std::u16string name = u"\\" + LongPlainName(u'c');
  FSP_FSCTL_FILE_INFO info{};
  ASSERT_EQ(Encrypted().QueryFileInfoByName(name.data(), &info), STATUS_SUCCESS);
  EXPECT_EQ(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(calls.Create(name, &ctx), STATUS_OBJECT_NAME_COLLISION);
  // It opens as the empty file it is; the content file is made for an open that wants it.
  ASSERT_EQ(calls.Open(name, &ctx, FILE_READ_DATA), STATUS_SUCCESS);
  EXPECT_EQ(calls.Read(ctx, 0, 10), "");
  calls.Close(ctx);
  // On Windows a removed file's name stays until its background sync has closed it.
  Encrypted().WaitForSyncs();
  ASSERT_TRUE(sys::RemoveFile(JoinPath(shell, u"c")));
  ASSERT_EQ(calls.Open(name, &ctx), STATUS_SUCCESS);
  EXPECT_EQ(calls.Write(ctx, 0, "saved"), STATUS_SUCCESS);
  calls.Close(ctx);
  EXPECT_EQ(Content(Encrypted(), name), "saved");
  // An overwrite (O_TRUNC) of one opened without content makes the content file as well.
  Encrypted().WaitForSyncs();
  ASSERT_TRUE(sys::RemoveFile(JoinPath(shell, u"c")));
  ASSERT_EQ(calls.Open(name, &ctx, FILE_READ_ATTRIBUTES), STATUS_SUCCESS);
  FSP_FSCTL_FILE_INFO truncated{};
  EXPECT_EQ(Encrypted().Overwrite(ctx, 0, false, 0, &truncated), STATUS_SUCCESS);
  calls.Close(ctx);
  EXPECT_TRUE(sys::GetEntryInfo(JoinPath(shell, u"c")));
  EXPECT_EQ(calls.Delete(name), STATUS_SUCCESS);
  EXPECT_FALSE(sys::GetEntryInfo(shell));
  EXPECT_EQ(Encrypted().OpenContextCount(), 0u);
}

// While a last close writes a file back (held up here by a thread holding the file's mutex), an
// open of the same file waits for it and then sees the written data through a new object.
TEST_F(VaultFsFileOpsTest, AnOpenDuringALastCloseWaitsForIt) {
  DriverCalls calls(Encrypted());
  OpenFileCtx* ctx = calls.MustCreate(u"\\closing");
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(calls.Write(ctx, 0, "written back"), STATUS_SUCCESS);
  const std::shared_ptr<FileFcb> old = ctx->fcb;
  // Another thread holds the mutex, so that this one looks at the record (under fcbLock)
  // without taking the two locks in the order the file system never does.
  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&, until = release.get_future()] {
    std::lock_guard<std::mutex> hold(old->file->Mutex());
    held.set_value();
    until.wait();
  });
  held.get_future().wait();
  auto closing = std::async(std::launch::async, [&] { calls.Close(ctx); });
  // The record turns closing before the write-back asks for the held mutex.
  const auto isClosing = [&] {
    MutexLock guard(Encrypted().OpenFiles().Lock());
    return old->closing;
  };
  for (const auto until = std::chrono::steady_clock::now() + 10s;
       !isClosing() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(isClosing()) << "the last close never began";
  auto opening = std::async(std::launch::async, [&] { return calls.MustOpen(u"\\closing"); });
  // Not a speed check: the open cannot end while the close it waits for is held up.
  EXPECT_EQ(opening.wait_for(100ms), std::future_status::timeout) << "the open waits";
  release.set_value();
  holder.join();
  closing.get();
  OpenFileCtx* again = opening.get();
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->fcb, old);
  EXPECT_EQ(calls.Read(again, 0, 100), "written back");
  calls.Close(again);
}

TEST_F(VaultFsFileOpsTest, ListingNameLengthsAndPaging) {
  // 255 UTF-16 units (the volume's limit) list, 256 do not; both are stored in shells.
  for (const size_t units : {255u, 256u}) {
    const std::u16string name(units, u'a' + static_cast<char16_t>(units - 255));
    MakeShell(Root(), name, 'F', "n");
  }
  for (int i = 0; i < 40; ++i) MakeEncryptedFile(Root(), u"entry" + ToUtf16(std::to_string(i)), "e");
  DriverCalls calls(Encrypted());
  const std::vector<std::u16string> whole = calls.ListNames(u"\\");
  ASSERT_EQ(whole.size(), 41u);
  EXPECT_EQ(std::count(whole.begin(), whole.end(), std::u16string(255, u'a')), 1);
  // Small pages concatenate to the same listing, nothing twice.
  for (const ULONG pageBytes : {700u, 1200u, 4096u}) {
    SCOPED_TRACE(pageBytes);
    EXPECT_EQ(calls.ListNames(u"\\", pageBytes), whole);
  }
}

// The stat query answers what Open and GetFileInfo answer, without opening anything.
TEST_F(VaultFsFileOpsTest, TheQueryByNameMatchesOpenAndGetFileInfo) {
  MakeEncryptedFile(Root(), u"file", "12345");
  const std::u16string folder = MakeEncryptedFolder(Root(), u"folder");
  MakeEncryptedFile(folder, u"inner", "x");
  MakeShell(Root(), LongPlainName(u'f'), 'F', "shell content");
  MakeShell(Root(), LongPlainName(u'd'), 'D');
  ASSERT_TRUE(WriteFileBytes(JoinPath(Root(), u"plain.txt"), "plain"));
  DriverCalls calls(Encrypted());
  OpenFileCtx* growing = calls.MustOpen(u"\\file");
  ASSERT_NE(growing, nullptr);
  ASSERT_EQ(calls.Write(growing, 5, "678"), STATUS_SUCCESS);

  const struct {
    VaultFsCore* fs;
    std::u16string path;
  } cases[] = {
      {&Encrypted(), u"\\"},      {&Encrypted(), u"\\FILE"},
      {&Encrypted(), u"\\folder\\inner"},     {&Encrypted(), u"\\" + LongPlainName(u'f')},
      {&Encrypted(), u"\\" + LongPlainName(u'd')}, {&Passthrough(), u"\\plain.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path).substr(0, 40));
    DriverCalls each(*c.fs);
    OpenFileCtx* ctx = nullptr;
    ASSERT_EQ(each.Open(c.path, &ctx, FILE_READ_ATTRIBUTES), STATUS_SUCCESS);
    const FSP_FSCTL_FILE_INFO opened = each.Info(ctx);
    each.Close(ctx);
    std::u16string name = c.path;
    FSP_FSCTL_FILE_INFO queried{};
    ASSERT_EQ(c.fs->QueryFileInfoByName(name.data(), &queried), STATUS_SUCCESS);
    EXPECT_EQ(queried.FileAttributes, opened.FileAttributes);
    EXPECT_EQ(queried.FileSize, opened.FileSize);
    EXPECT_EQ(queried.AllocationSize, opened.AllocationSize);
    EXPECT_EQ(queried.LastWriteTime, opened.LastWriteTime);
  }
  FSP_FSCTL_FILE_INFO info{};
  std::u16string grown = u"\\file";
  ASSERT_EQ(Encrypted().QueryFileInfoByName(grown.data(), &info), STATUS_SUCCESS);
  EXPECT_EQ(info.FileSize, 8u) << "an open file's unflushed size";
  calls.Close(growing);
  std::u16string absent = u"\\absent\\deeper";
  EXPECT_EQ(Encrypted().QueryFileInfoByName(absent.data(), &info), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(Encrypted().OpenContextCount(), 0u);
}

}  // namespace
}  // namespace tsn::test
