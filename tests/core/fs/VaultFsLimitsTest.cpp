// The vault file system at the limits of its backing volume: a full disk at each place that
// writes, names and paths longer than the volume holds.
#include <gtest/gtest.h>

#include <string>

#include "core/file/FileCrypto.h"
#include "core/fs/VaultFsCore.h"
#include "platform/Directory.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "platform/WinError.h"
#include "tests/core/fs/VaultFsDriverCalls.h"
#include "tests/core/fs/VaultFsFixture.h"
#include "tests/support/ScopedFileFaults.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

using sys::JoinPath;

class VaultFsLimitsTest : public VaultFsFixture {};

// Every change that needs disk space reports a full disk as STATUS_DISK_FULL and leaves the
// file as it was: a write or a growth changes nothing, a new file leaves no entry behind.
TEST_F(VaultFsLimitsTest, AFullDiskIsToldAsSuchAndChangesNothing) {
  ScopedFileFaults faults;
  DriverCalls calls(Encrypted());
  OpenFileCtx* ctx = calls.MustCreate(u"\\f");
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(calls.Write(ctx, 0, "before"), STATUS_SUCCESS);
  FSP_FSCTL_FILE_INFO info{};

  faults->reserve.Arm(1);
  ULONG written = 1;
  EXPECT_EQ(calls.Write(ctx, 4, "a longer tail", &written), STATUS_DISK_FULL);
  EXPECT_EQ(written, 0u);
  faults->reserve.Arm(1);
  EXPECT_EQ(calls.Write(ctx, 3u << 20, "far out"), STATUS_DISK_FULL);
  faults->reserve.Arm(1);
  EXPECT_EQ(Encrypted().SetFileSize(ctx, 5u << 20, 0, &info), STATUS_DISK_FULL);
  EXPECT_EQ(calls.Info(ctx).FileSize, 6u);
  EXPECT_EQ(calls.Read(ctx, 0, 100), "before");

  // A write-back that fails leaves the backing file readable as it was, and goes through later.
  faults->write.Arm(1);
  EXPECT_EQ(Encrypted().WriteBackOpen(ctx), STATUS_DISK_FULL);
  EXPECT_EQ(ReadEncrypted(ctx->backingPath), "");
  EXPECT_EQ(Encrypted().WriteBackOpen(ctx), STATUS_SUCCESS);
  EXPECT_EQ(ReadEncrypted(ctx->backingPath), "before");
  calls.Close(ctx);

  // New entries: a file's header, a long name's meta file.
  const std::u16string names[] = {u"\\new", u"\\" + LongPlainName(u'x')};
  for (const std::u16string& name : names) {
    SCOPED_TRACE(ToUtf8(name).substr(0, 20));
    faults->write.Arm(1);
    OpenFileCtx* made = nullptr;
    EXPECT_EQ(calls.Create(name, &made), STATUS_DISK_FULL);
    EXPECT_EQ(Encrypted().QueryFileInfoByName(const_cast<char16_t*>(name.c_str()), &info),
              STATUS_OBJECT_NAME_NOT_FOUND);
  }

  DriverCalls plain(Passthrough());
  OpenFileCtx* p = plain.MustCreate(u"\\p");
  ASSERT_NE(p, nullptr);
  faults->write.Arm(1);
  EXPECT_EQ(plain.Write(p, 0, "plain"), STATUS_DISK_FULL);
  plain.Close(p);
}

// Space is reserved only where a write may need more than the disk holds for the file already:
// an overwrite inside a sealed chunk takes none; a chunk that grows, a hole that gets data, or
// a chunk that a cut gave its space back does.
TEST_F(VaultFsLimitsTest, WritesReserveOnlyTheSpaceTheyAdd) {
  ScopedFileFaults faults;
  const std::u16string path = JoinPath(Root(), u"raw");
  const std::string data = PatternBytes(3000, 1);
  {
    VaultRandomAccessFile file;
    std::string err;
    ASSERT_TRUE(file.Open(path, kMasterKey, true, err)) << err;
    ASSERT_TRUE(file.WriteAt(1u << 20, data.data(), data.size(), err)) << err;  // chunk 0: a hole
    ASSERT_TRUE(file.Flush(err)) << err;
  }
  VaultRandomAccessFile file;
  std::string err;
  uint32_t winErr = 0;
  ASSERT_TRUE(file.Open(path, kMasterKey, false, err)) << err;
  const uint64_t size = (1u << 20) + data.size();
  faults->reserve.Arm(1);
  EXPECT_TRUE(file.WriteAt((1u << 20) + 100, "inside", 6, err, &winErr)) << err;
  EXPECT_FALSE(file.WriteAt(size - 2, "grows", 5, err, &winErr));
  EXPECT_EQ(winErr, sys::kErrDiskFull);
  faults->reserve.Arm(1);
  EXPECT_FALSE(file.WriteAt(100, "into the hole", 13, err, &winErr));
  EXPECT_EQ(winErr, sys::kErrDiskFull);
  faults->reserve.Arm(1);
  EXPECT_FALSE(file.SetSize(10u << 20, err, &winErr));
  EXPECT_EQ(winErr, sys::kErrDiskFull);
  EXPECT_EQ(file.PlainSize(), size);
  EXPECT_TRUE(file.SetSize((1u << 20) + 10, err)) << err;
  faults->reserve.Arm(1);
  EXPECT_FALSE(file.WriteAt((1u << 20) + 10, "regrows", 7, err, &winErr)) << "the cut gave its space back";
  uint64_t got = 0;
  char back[16] = {};
  ASSERT_TRUE(file.ReadAt(1u << 20, back, sizeof back, got, err)) << err;
  EXPECT_EQ(std::string(back, got), data.substr(0, 10));
  ASSERT_TRUE(file.ReadAt(100, back, sizeof back, got, err)) << err;
  EXPECT_EQ(std::string(back, got), std::string(16, '\0'));
}

// A name over 255 UTF-16 units is no valid name; a path whose backing path would pass the
// system's limit is too long, whether or not its folders exist.
TEST_F(VaultFsLimitsTest, NamesAndPathsOverTheLimits) {
  DriverCalls calls(Encrypted());
  OpenFileCtx* ctx = nullptr;
  EXPECT_EQ(calls.Create(u"\\" + std::u16string(256, u'n'), &ctx), STATUS_OBJECT_NAME_INVALID);
  EXPECT_EQ(calls.Open(u"\\" + std::u16string(256, u'n'), &ctx), STATUS_OBJECT_NAME_INVALID);
  ctx = calls.MustCreate(u"\\" + std::u16string(255, u'n'));
  ASSERT_NE(ctx, nullptr);
  calls.Close(ctx);

  std::u16string deep;
  while (deep.size() < 40000) deep += u"\\" + std::u16string(127, u'd');
  EXPECT_EQ(calls.Create(deep, &ctx, true), STATUS_NAME_TOO_LONG);
  EXPECT_EQ(calls.Open(deep, &ctx), STATUS_NAME_TOO_LONG);
  std::u16string backing;
  EXPECT_EQ(Encrypted().Translate(deep, backing), STATUS_NAME_TOO_LONG);
  EXPECT_EQ(Passthrough().Translate(deep, backing), STATUS_NAME_TOO_LONG);
  EXPECT_EQ(Encrypted().OpenContextCount(), 0u);
}

}  // namespace
}  // namespace tsn::test
