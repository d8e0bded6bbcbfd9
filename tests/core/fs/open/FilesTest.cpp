// The open-file table: one record and one file object per open content file, re-keying after
// moves, deletion marks, the last close and closing what was left open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/fs/VaultFsCore.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/core/fs/VaultFsFixture.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

using sys::JoinPath;

// Fixture for the encrypted file system's open-file table: contexts are opened on backing paths,
// written through the record's shared file object, and checked through the table's count and its
// lookup by backing path.
class VaultFsOpenFilesTest : public VaultFsFixture {
 protected:
  // A registered context of the encrypted file system opened on a backing path.
  OpenFileCtx* OpenPath(const std::u16string& backingPath, bool create = false,
                        NTSTATUS expected = STATUS_SUCCESS) {
    // The context comes from NewContext, so OpenContextCount includes it. On a failed open it is
    // freed here and nullptr is returned, so the count goes back down. On success the caller must
    // end it with CloseContext.
    OpenFileCtx* ctx = Encrypted().NewContext();
    ctx->backingPath = backingPath;
    EXPECT_EQ(Encrypted().OpenBackingFile(ctx, create), expected);
    if (expected != STATUS_SUCCESS) {
      Encrypted().FreeContext(ctx);
      return nullptr;
    }
    return ctx;
  }

  void Write(OpenFileCtx* ctx, uint64_t offset, const std::string& data) {
    std::string err;
    // The write goes through fcb->file, the one file object every open of the path shares, so it
    // is not a handle of this context alone.
    ASSERT_TRUE(ctx->fcb->file->WriteAt(offset, data.data(), data.size(), err)) << err;
  }

  size_t TableSize() { return Encrypted().OpenFiles().Count(); }

  std::shared_ptr<FileFcb> Record(const std::u16string& key) { return Encrypted().OpenFiles().Find(key); }
};

// Opening twice, the second time with create, yields one record with openCount 2. The shared data
// is written back only by the last close.
TEST_F(VaultFsOpenFilesTest, OpensOfOneFileShareOneRecord) {
  const std::u16string path = MakeEncryptedFile(Root(), u"a", "hello");
  OpenFileCtx* first = OpenPath(path);
  OpenFileCtx* second = OpenPath(path, /*create=*/true);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->fcb, second->fcb);
  EXPECT_EQ(first->fcb->openCount, 2);
  EXPECT_EQ(TableSize(), 1u);

  // Unflushed data written through one open is what the other sees.
  Write(first, 5, " world");
  // "hello" is 5 plain bytes, and " world" written at offset 5 adds 6, so the other open sees 5 +
  // 6 = 11 before anything reaches the disk.
  EXPECT_EQ(second->fcb->file->PlainSize(), 11u);

  Encrypted().CloseContext(first);
  EXPECT_EQ(Record(path)->openCount, 1);
  EXPECT_EQ(ReadEncrypted(path), "hello") << "not written back before the last close";
  Encrypted().CloseContext(second);
  // The last close removes the record from the table and writes the data back, so the file now
  // reads "hello world".
  EXPECT_EQ(TableSize(), 0u);
  EXPECT_EQ(ReadEncrypted(path), "hello world");
  EXPECT_EQ(Encrypted().OpenContextCount(), 0u);
}

// 300 bytes of 'x' do not read as an encrypted file. Opening them fails with
// STATUS_IO_DEVICE_ERROR whether or not create is asked for, while an absent path opened without
// create fails with STATUS_ACCESS_DENIED. No failure leaves a record, so the open after the file
// is replaced succeeds.
TEST_F(VaultFsOpenFilesTest, FailedOpensLeaveNoRecord) {
  const std::u16string path = JoinPath(Root(), DiskName(u"broken"));
  ASSERT_TRUE(WriteFileBytes(path, std::string(300, 'x')));
  EXPECT_EQ(OpenPath(path, false, STATUS_IO_DEVICE_ERROR), nullptr) << "damage, no denial";
  EXPECT_EQ(OpenPath(path, true, STATUS_IO_DEVICE_ERROR), nullptr);
  EXPECT_EQ(OpenPath(JoinPath(Root(), u"absent"), false, STATUS_ACCESS_DENIED), nullptr);
  EXPECT_EQ(TableSize(), 0u);
  // The next open tries again.
  ASSERT_TRUE(sys::RemoveFile(path));
  ASSERT_TRUE(WriteEncrypted(path, "fixed"));
  OpenFileCtx* ctx = OpenPath(path);
  ASSERT_NE(ctx, nullptr);
  Encrypted().CloseContext(ctx);
}

TEST_F(VaultFsOpenFilesTest, CreateOnAnExistingFileKeepsItsHeader) {
  const std::u16string path = MakeEncryptedFile(Root(), u"kept", "data");
  const std::string before = ReadFileBytes(path);
  OpenFileCtx* ctx = OpenPath(path, /*create=*/true);
  ASSERT_NE(ctx, nullptr);
  Encrypted().CloseContext(ctx);
  // Create on a file that already exists leaves its bytes, header included, exactly as they were.
  EXPECT_EQ(ReadFileBytes(path), before);

  // A new file gets a header.
  const std::u16string fresh = JoinPath(Root(), DiskName(u"fresh"));
  ctx = OpenPath(fresh, /*create=*/true);
  ASSERT_NE(ctx, nullptr);
  Encrypted().CloseContext(ctx);
  EXPECT_EQ(ReadEncrypted(fresh), "");
}

// Passthrough contexts each get their own handle and no record, so the table stays empty. A
// missing path is denied without create and made with it.
TEST_F(VaultFsOpenFilesTest, PassthroughOpensHaveTheirOwnHandles) {
  const std::u16string path = JoinPath(Root(), u"plain.txt");
  ASSERT_TRUE(WriteFileBytes(path, "abc"));
  VaultFsCore& fs = Passthrough();
  OpenFileCtx a;
  OpenFileCtx b;
  a.backingPath = b.backingPath = path;
  EXPECT_EQ(fs.OpenBackingFile(&a, false), STATUS_SUCCESS);
  EXPECT_EQ(fs.OpenBackingFile(&b, false), STATUS_SUCCESS);
  EXPECT_TRUE(a.handle.IsOpen() && b.handle.IsOpen());
  EXPECT_FALSE(a.fcb);
  OpenFileCtx missing;
  missing.backingPath = JoinPath(Root(), u"none");
  EXPECT_EQ(fs.OpenBackingFile(&missing, false), STATUS_ACCESS_DENIED);
  EXPECT_EQ(fs.OpenBackingFile(&missing, true), STATUS_SUCCESS);
  EXPECT_EQ(fs.OpenFiles().Count(), 0u);
}

TEST_F(VaultFsOpenFilesTest, RekeyAndDeletionMarks) {
  const std::u16string oldPath = MakeEncryptedFile(Root(), u"old", "1");
  const std::u16string newPath = JoinPath(Root(), DiskName(u"new"));
  OpenFileCtx* ctx = OpenPath(oldPath);
  ASSERT_NE(ctx, nullptr);
  const std::shared_ptr<FileFcb> fcb = ctx->fcb;

  // Rekey compares the context's backingPath with the record's key. With them equal, the table is
  // left unchanged.
  Encrypted().FcbRekey(ctx);  // the path has not changed: nothing to do
  EXPECT_EQ(Record(oldPath), fcb);

  ctx->backingPath = newPath;
  Encrypted().FcbRekey(ctx);
  EXPECT_EQ(Record(oldPath), nullptr);
  EXPECT_EQ(Record(newPath), fcb);
  EXPECT_EQ(fcb->path, newPath);

  // A context without a record and a path without a record change nothing.
  OpenFileCtx folder;
  folder.backingPath = oldPath;
  Encrypted().FcbRekey(&folder);
  Encrypted().FcbMarkDeletedByPath(JoinPath(Root(), u"nothing"));
  EXPECT_EQ(TableSize(), 1u);

  // Marking a path deleted sets the record's deleted flag and takes it out of the table, although
  // the context still holds it.
  Encrypted().FcbMarkDeletedByPath(newPath);
  EXPECT_TRUE(fcb->deleted);
  EXPECT_EQ(TableSize(), 0u);
  ctx->backingPath = oldPath;
  // A deleted record is not put back in the table by a rekey, and its path is not changed either:
  // fcb->path stays newPath.
  Encrypted().FcbRekey(ctx);  // a deleted record stays out of the table
  EXPECT_EQ(TableSize(), 0u);
  EXPECT_EQ(fcb->path, newPath);
  Encrypted().CloseContext(ctx);
}

TEST_F(VaultFsOpenFilesTest, RekeyOntoATakenKeyLeavesTheOtherRecordAlone) {
  const std::u16string aPath = MakeEncryptedFile(Root(), u"a", "A");
  const std::u16string bPath = MakeEncryptedFile(Root(), u"b", "B");
  OpenFileCtx* a = OpenPath(aPath);
  OpenFileCtx* b = OpenPath(bPath);
  ASSERT_TRUE(a && b);
  a->backingPath = bPath;
  // The key bPath already belongs to b's record, so a's record is left outside the table and b's
  // entry stays.
  Encrypted().FcbRekey(a);
  EXPECT_EQ(Record(bPath), b->fcb) << "the entry already there stays";
  EXPECT_EQ(Record(aPath), nullptr);
  // Moving the record that is outside the table again must not take b's entry with it.
  a->backingPath = JoinPath(Root(), DiskName(u"c"));
  // A record outside the table is rekeyed onto the free key c without erasing the bPath entry,
  // which belongs to b.
  Encrypted().FcbRekey(a);
  EXPECT_EQ(Record(bPath), b->fcb);
  EXPECT_EQ(Record(a->backingPath), a->fcb);
  Encrypted().CloseContext(a);
  Encrypted().CloseContext(b);
  EXPECT_EQ(TableSize(), 0u);
}

TEST_F(VaultFsOpenFilesTest, MovingAFolderRekeysEverythingBelowIt) {
  const std::u16string dir = MakeEncryptedFolder(Root(), u"dir");
  // The sibling's name shares its start with "dir" but is not below it, so its record must survive
  // the tree rekey.
  const std::u16string sibling = MakeEncryptedFile(Root(), u"dir2", "s");  // shares a prefix
  const std::u16string inner = MakeEncryptedFile(dir, u"inner", "i");
  OpenFileCtx* in = OpenPath(inner);
  OpenFileCtx* out = OpenPath(sibling);
  ASSERT_TRUE(in && out);
  const std::u16string moved = JoinPath(Root(), DiskName(u"moved"));
  {
    // FcbRekeyTreeLocked expects the caller to hold the table's lock, so the lock is taken here
    // for just that call.
    MutexLock guard(Encrypted().OpenFiles().Lock());
    Encrypted().FcbRekeyTreeLocked(dir, moved);
  }
  EXPECT_EQ(in->fcb->path, JoinPath(moved, sys::LastPathSegment(inner)));
  EXPECT_EQ(Record(in->fcb->path), in->fcb);
  EXPECT_EQ(Record(sibling), out->fcb);
  Encrypted().CloseContext(in);
  Encrypted().CloseContext(out);
}

TEST_F(VaultFsOpenFilesTest, ClosingLeftoversWritesThemBack) {
  const std::u16string path = MakeEncryptedFile(Root(), u"left", "");
  OpenFileCtx* first = OpenPath(path);
  OpenFileCtx* second = OpenPath(path);
  ASSERT_TRUE(first && second);
  Write(first, 0, "written while mounted");
  OpenFileCtx* folder = Encrypted().NewContext();
  folder->isDirectory = true;
  EXPECT_EQ(Encrypted().OpenContextCount(), 3u);
  // Teardown closes all three contexts, the folder context included. It writes the shared data
  // back before the table empties.
  Encrypted().Teardown(nullptr);
  EXPECT_EQ(Encrypted().OpenContextCount(), 0u);
  EXPECT_EQ(TableSize(), 0u);
  EXPECT_EQ(ReadEncrypted(path), "written while mounted");

  // The destructor does the same for a file system that was never mounted.
  OpenFileCtx* late = OpenPath(path);
  ASSERT_NE(late, nullptr);
  // Writing "W" at offset 0 over "written while mounted" gives "Written while mounted". The reset
  // below runs the destructor, which must write the data back without a Teardown.
  Write(late, 0, "W");
  encrypted_.reset();
  EXPECT_EQ(ReadEncrypted(path), "Written while mounted");
}

// Opens and last closes of one file from many threads: at no moment do two records (and so two
// file objects) exist for it, and no thread's write is lost.
TEST_F(VaultFsOpenFilesTest, OneRecordPerPathUnderAnOpenCloseStorm) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 100;
  const std::u16string path = MakeEncryptedFile(Root(), u"storm", std::string(kThreads, '.'));

  // These counters are static because the hook is a plain function pointer, made from a lambda
  // with no captures, so it cannot capture locals. They are zeroed for each run.
  static std::atomic<int> live{0};
  static std::atomic<int> mostLive{0};
  static std::atomic<int> built{0};
  live = mostLive = built = 0;
  // live goes up and down by delta, built counts only the positive calls, and the compare-exchange
  // loop raises mostLive to the largest value live has reached even when threads race.
  FileFcb::lifeHook = +[](const FileFcb&, int delta) {
    const int now = live += delta;
    if (delta > 0) ++built;
    int seen = mostLive.load();
    while (now > seen && !mostLive.compare_exchange_weak(seen, now)) {
    }
  };

  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        OpenFileCtx* ctx = Encrypted().NewContext();
        ctx->backingPath = path;
        if (Encrypted().OpenBackingFile(ctx, false) != STATUS_SUCCESS) {
          ++failures;
          Encrypted().FreeContext(ctx);
          continue;
        }
        // Each thread writes only the byte at its own offset t. With 100 rounds the last mark is
        // 'a' + 99 % 26 = 'a' + 21 = 'v', so every byte should end as 'v'.
        const char mark = static_cast<char>('a' + (round % 26));
        std::string err;
        if (!ctx->fcb->file->WriteAt(t, &mark, 1, err)) ++failures;
        Encrypted().CloseContext(ctx);
        // Uneven pauses, so that last closes happen often and opens arrive during them.
        std::this_thread::sleep_for(std::chrono::microseconds((t * 37 + round * 11) % 400));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The hook is cleared once every thread is joined, so records made later are not counted against
  // these statics.
  FileFcb::lifeHook = nullptr;

  EXPECT_EQ(failures.load(), 0);
  // A peak of one live record means no open ever built a second file object while another record
  // for the path existed.
  EXPECT_EQ(mostLive.load(), 1);
  EXPECT_GE(built.load(), 1) << "built";
  EXPECT_EQ(live.load(), 0);
  EXPECT_EQ(TableSize(), 0u);
  const char last = static_cast<char>('a' + ((kRounds - 1) % 26));
  EXPECT_EQ(ReadEncrypted(path), std::string(kThreads, last));
}

}  // namespace
}  // namespace tsn::test
