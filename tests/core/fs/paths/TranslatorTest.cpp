// Path translation, long-name shells and their meta files.
#include <gtest/gtest.h>

#include "core/names/NameCrypto.h"
#include "core/fs/VaultFsCore.h"
#include "core/fs/paths/FolderMemo.h"
#include "core/fs/shells/Layout.h"
#include "platform/BackingFolderLock.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/core/fs/VaultFsDriverCalls.h"
#include "tests/core/fs/VaultFsFixture.h"
#include "tests/support/Links.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

using sys::JoinPath;

class VaultFsPathsTest : public VaultFsFixture {
 protected:
  // A shell's resolution as (backingPath, shellPath, isShell, missing).
  OpenFileCtx Resolve(VaultFsCore& fs, const std::u16string& mounted) {
    OpenFileCtx ctx;
    fs.ResolveFinal(fs.TranslateCI(mounted), &ctx);
    return ctx;
  }

  // False when this system or user cannot make symbolic links.
  bool LinkTo(const std::u16string& at, const std::u16string& target) {
    return MakeSymlink(target, at);
  }
};

// The content file of a shell is "c" as a whole last segment, after either separator.
TEST(ShellLayoutTest, ShellOfContent) {
  const std::u16string shell = JoinPath(u"root", u"~sShell");
  const struct {
    std::u16string content;
    std::u16string shell;
  } cases[] = {
      {ShellLayout::ContentOf(shell), shell},
      {u"root\\~sShell\\c", u"root\\~sShell"},
      {JoinPath(u"root", u"abc"), u""},  // a name that only ends in "c"
      {u"c", u""},
      {ShellLayout::MetaOf(shell), u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShellLayout::ShellOfContent(c.content), c.shell) << ToUtf8(c.content);
  }
  EXPECT_TRUE(ShellLayout::IsLayoutName(u"m") && ShellLayout::IsLayoutName(u"c"));
  EXPECT_TRUE(ShellLayout::IsMetaName(u"m"));
  EXPECT_FALSE(ShellLayout::IsMetaName(u"c") || ShellLayout::IsLayoutName(u"m.tmp"));
}

TEST_F(VaultFsPathsTest, SmallHelpers) {
  EXPECT_EQ(ExtPath(u"/srv/vault"), sys::LongPathForm(u"/srv/vault"));

  const std::pair<uint32_t, NTSTATUS> table[] = {
      {0, STATUS_SUCCESS},
      {1, STATUS_UNSUCCESSFUL},
      {2, STATUS_OBJECT_NAME_NOT_FOUND},
      {3, STATUS_OBJECT_PATH_NOT_FOUND},
      {5, STATUS_ACCESS_DENIED},
      {32, STATUS_SHARING_VIOLATION},
      {80, STATUS_OBJECT_NAME_COLLISION},
      {145, STATUS_DIRECTORY_NOT_EMPTY},
      {183, STATUS_OBJECT_NAME_COLLISION},
      {267, STATUS_NOT_A_DIRECTORY},
      {112, STATUS_DISK_FULL},
      {206, STATUS_NAME_TOO_LONG},
      {223, STATUS_FILE_TOO_LARGE},
      {1117, STATUS_IO_DEVICE_ERROR},
      {4, STATUS_TOO_MANY_OPENED_FILES},
      {8, STATUS_INSUFFICIENT_RESOURCES},
      {14, STATUS_INSUFFICIENT_RESOURCES},
      {1450, STATUS_INSUFFICIENT_RESOURCES},
  };
  for (const auto& [winErr, status] : table) EXPECT_EQ(WinErrToStatus(winErr), status) << winErr;
}

// Names are encrypted under the name key of the master key, and only in encrypted mode.
TEST_F(VaultFsPathsTest, KeysFollowTheMode) {
  const NameMapping mapped = Encrypted().Translator().MapSegment(u"Name");
  EXPECT_EQ(mapped.diskName, MapName("Name", DeriveNameKey(kMasterKey)).diskName);
  EXPECT_FALSE(mapped.diskName.empty());
  EXPECT_TRUE(Passthrough().Translator().MapSegment(u"Name").diskName.empty());
}

TEST_F(VaultFsPathsTest, EncryptedTranslationTable) {
  const std::u16string docs = MakeEncryptedFolder(Root(), u"Docs");
  const std::u16string report = MakeEncryptedFile(docs, u"Report.TXT", "x");
  VaultFsCore& fs = Encrypted();

  const struct {
    const char16_t* mounted;
    std::u16string expected;
  } cases[] = {
      {u"\\", ExtPath(Root())},
      {u"\\Docs", ExtPath(docs)},
      {u"\\\\Docs\\\\Report.TXT\\", ExtPath(report)},  // doubled and trailing separators
      {u"\\DOCS\\report.txt", ExtPath(report)},        // found under the stored spelling
      {u"\\docs\\New.txt", ExtPath(JoinPath(docs, DiskName(u"New.txt")))},
      // Below a missing segment every name is the deterministic one.
      {u"\\Missing\\Sub\\f", ExtPath(JoinPath(JoinPath(JoinPath(Root(), DiskName(u"Missing")),
                                                        DiskName(u"Sub")),
                                               DiskName(u"f")))},
  };
  for (const auto& c : cases) EXPECT_EQ(fs.TranslateCI(c.mounted), c.expected) << ToUtf8(c.mounted);
}

// What the translation read of the last entry is handed on only when it describes the entry
// the path ends at; an entry found under another letter case is left for the caller to read.
TEST_F(VaultFsPathsTest, TheLastEntryReadIsHandedOn) {
  const std::u16string docs = MakeEncryptedFolder(Root(), u"Docs");
  const std::u16string report = MakeEncryptedFile(docs, u"Report", "12345");
  const std::u16string plain = JoinPath(Root(), u"plain");
  ASSERT_TRUE(sys::CreateFolder(plain));
  const struct {
    VaultFsCore* fs;
    const char16_t* mounted;
    bool known;
    uint64_t size;  // of the entry, when known to exist; ~0 when known to be missing
  } cases[] = {
      {&Encrypted(), u"\\", false, 0},
      {&Encrypted(), u"\\Docs\\Report", true, sys::GetEntryInfo(report)->size},
      {&Encrypted(), u"\\Docs\\REPORT", false, 0},
      {&Encrypted(), u"\\Docs\\none", true, ~uint64_t{0}},
      {&Encrypted(), u"\\none\\below", true, ~uint64_t{0}},
      {&Passthrough(), u"\\plain", true, sys::GetEntryInfo(plain)->size},
      {&Passthrough(), u"\\none\\below", true, ~uint64_t{0}},
  };
  for (const auto& c : cases) {
    std::u16string backing;
    FinalEntry found;
    ASSERT_EQ(c.fs->Translate(c.mounted, backing, &found), STATUS_SUCCESS) << ToUtf8(c.mounted);
    EXPECT_EQ(found.known, c.known) << ToUtf8(c.mounted);
    if (!c.known) continue;
    if (c.size == ~uint64_t{0}) {
      EXPECT_FALSE(found.info) << ToUtf8(c.mounted);
    } else {
      ASSERT_TRUE(found.info) << ToUtf8(c.mounted);
      EXPECT_EQ(found.info->size, c.size) << ToUtf8(c.mounted);
      EXPECT_EQ(found.info->fileId, sys::GetEntryInfo(backing)->fileId) << ToUtf8(c.mounted);
    }
  }
}

TEST_F(VaultFsPathsTest, CaseIsFoldedPerUnitWithoutLocale) {
  const std::u16string apples = MakeEncryptedFile(Root(), u"Äpfel-Ωmega", "");
  VaultFsCore& fs = Encrypted();
  EXPECT_EQ(fs.TranslateCI(u"\\äPFEL-ωMEGA"), ExtPath(apples));
  EXPECT_EQ(fs.ResolveSegmentCI(Root(), u"ÄPFEL-ΩMEGA"), sys::LastPathSegment(apples));
  // One unit never matches two, and no other letter folds onto ASCII.
  MakeEncryptedFile(Root(), u"straße", "");
  EXPECT_EQ(fs.ResolveSegmentCI(Root(), u"STRASSE"), u"");
  MakeEncryptedFile(Root(), u"file", "");
  EXPECT_EQ(fs.ResolveSegmentCI(Root(), u"fıle"), u"");  // dotless i
}

TEST_F(VaultFsPathsTest, ExactDiskNameWinsOverACaseVariant) {
  const std::u16string lower = MakeEncryptedFile(Root(), u"note", "a");
  const std::u16string upper = MakeEncryptedFile(Root(), u"NOTE", "b");
  EXPECT_EQ(Encrypted().TranslateCI(u"\\note"), ExtPath(lower));
  EXPECT_EQ(Encrypted().TranslateCI(u"\\NOTE"), ExtPath(upper));
  // Foreign files in the folder are passed over by the scan.
  ASSERT_TRUE(WriteFileBytes(JoinPath(Root(), u"desktop.ini"), "x"));
  const std::u16string either = Encrypted().ResolveSegmentCI(Root(), u"Note");
  EXPECT_TRUE(either == sys::LastPathSegment(lower) || either == sys::LastPathSegment(upper));
}

TEST_F(VaultFsPathsTest, SegmentsThatCouldLeaveTheirFolderAreRefused) {
  MakeEncryptedFolder(Root(), u"a");
  ASSERT_TRUE(sys::CreateFolder(JoinPath(Root(), u"a")));
  const std::u16string refused[] = {
      u"\\..",           u"\\a\\..\\..\\etc", u"\\.",    u"\\a\\.",
      u"\\a/../..",      u"\\x:y",            u"\\q?",   std::u16string(u"\\a\0b", 4),
      u"\\\xD800x",      u"relative",         u"",       u"\\a\\b\x01",
  };
  for (const std::u16string& mounted : refused) {
    EXPECT_EQ(Encrypted().TranslateCI(mounted), u"") << ToUtf8(mounted);
    EXPECT_EQ(Passthrough().TranslateCI(mounted), u"") << ToUtf8(mounted);
  }
  // What opens through such a name is refused too.
  PVOID context = nullptr;
  FSP_FSCTL_FILE_INFO info{};
  std::u16string up = u"\\..";
  EXPECT_EQ(Passthrough().Open(up.data(), 0, 0, &context, &info), STATUS_OBJECT_NAME_INVALID);
  EXPECT_EQ(Passthrough().GetSecurityByName(up.data(), nullptr, nullptr, nullptr),
            STATUS_OBJECT_NAME_INVALID);
}

TEST_F(VaultFsPathsTest, PlantedLinksAreNeverFollowed) {
  ASSERT_TRUE(WriteFileBytes(outside_.Child(u"secret"), "top secret"));
  // Passthrough: a link as a folder on the way and as the last name.
  ASSERT_TRUE(sys::CreateFolder(JoinPath(Root(), u"real")));
  if (!LinkTo(JoinPath(Root(), u"out"), outside_.Path())) GTEST_SKIP() << "no symbolic links";
  ASSERT_TRUE(LinkTo(JoinPath(JoinPath(Root(), u"real"), u"secret-link"), outside_.Child(u"secret")));
  VaultFsCore& plain = Passthrough();
  EXPECT_EQ(plain.TranslateCI(u"\\out\\secret"), u"");
  EXPECT_EQ(plain.TranslateCI(u"\\out"), u"");
  EXPECT_EQ(plain.TranslateCI(u"\\real\\secret-link"), u"");
  EXPECT_EQ(plain.TranslateCI(u"\\real\\fine"), ExtPath(JoinPath(JoinPath(Root(), u"real"), u"fine")));

  // Encrypted: a link under an encrypted name, found exactly or by a case variant.
  ASSERT_TRUE(LinkTo(JoinPath(Root(), DiskName(u"Cloud")), outside_.Path()));
  EXPECT_EQ(Encrypted().TranslateCI(u"\\Cloud\\secret"), u"");
  EXPECT_EQ(Encrypted().TranslateCI(u"\\CLOUD"), u"");
  // A long name whose shell is a link is not a shell.
  const std::u16string longName = LongPlainName();
  const std::u16string shell = JoinPath(Root(), DiskName(longName));
  ASSERT_TRUE(sys::CreateFolder(outside_.Child(u"fake-shell")));
  ASSERT_TRUE(VaultFsCore::WriteShortMeta(outside_.Child(u"fake-shell"), 'D', NameBlob(longName)));
  ASSERT_TRUE(LinkTo(shell, outside_.Child(u"fake-shell")));
  EXPECT_EQ(Encrypted().TranslateCI(u"\\" + longName), u"");
  OpenFileCtx ctx;
  Encrypted().ResolveFinal(shell, &ctx);
  EXPECT_TRUE(ctx.missing);
  EXPECT_EQ(Encrypted().ResolveSegmentCI(Root(), u"N" + longName.substr(1)), u"");
}

// A folder moved or removed through the drive is read again by the next request below its old
// name: were its translation remembered past the change, a link planted there since would be
// followed out of the backing folder.
TEST_F(VaultFsPathsTest, ARememberedFolderIsForgottenWhenItMovesOrGoes) {
  ASSERT_TRUE(WriteFileBytes(outside_.Child(u"f"), "outside"));
  ASSERT_TRUE(WriteFileBytes(outside_.Child(DiskName(u"f")), "outside"));
  const struct {
    const char* name;
    bool encrypted;
    bool rename;
  } cases[] = {
      {"passthrough, renamed", false, true},
      {"passthrough, deleted", false, false},
      {"encrypted, renamed", true, true},
      {"encrypted, deleted", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VaultFsCore& fs = c.encrypted ? Encrypted() : Passthrough();
    DriverCalls calls(fs);
    OpenFileCtx* folder = nullptr;
    ASSERT_EQ(calls.Create(u"\\d", &folder, true), STATUS_SUCCESS);
    calls.Close(folder);
    const std::u16string below = fs.TranslateCI(u"\\d\\f");
    ASSERT_NE(below, u"");
    ASSERT_EQ(fs.TranslateCI(u"\\d\\f"), below);  // the second time from what was remembered
    EXPECT_GT(fs.Translator().TranslatedFolderCount(), 0u);
    if (c.rename) {
      ASSERT_EQ(calls.Open(u"\\d", &folder), STATUS_SUCCESS);
      std::u16string from = u"\\d", to = u"\\e";
      ASSERT_EQ(fs.Rename(folder, from.data(), to.data(), 0), STATUS_SUCCESS);
      calls.Close(folder);
    } else {
      ASSERT_EQ(calls.Delete(u"\\d"), STATUS_SUCCESS);
    }
    const std::u16string diskName = c.encrypted ? DiskName(u"d") : u"d";
    if (!LinkTo(JoinPath(Root(), diskName), outside_.Path())) {
      GTEST_SKIP() << "no symbolic links";
    }
    EXPECT_EQ(fs.TranslateCI(u"\\d\\f"), u"") << "a link on the way is never followed";
    ASSERT_TRUE(sys::RemoveFile(JoinPath(Root(), diskName)));
    if (c.rename) {
      ASSERT_EQ(calls.Delete(u"\\e"), STATUS_SUCCESS);
    }
  }
}

// A link planted behind the drive's back in place of a remembered folder, or of a folder above
// one, is refused as a fresh walk refuses it: a read, a create, a delete and a rename into it
// answer STATUS_OBJECT_NAME_INVALID, and nothing is made or removed where the link leads.
TEST_F(VaultFsPathsTest, ALinkPlantedInARememberedFolderIsRefused) {
  const struct {
    const char* name;
    bool encrypted;
    bool above;  // the link replaces \a rather than \a\b
  } cases[] = {
      {"passthrough, the folder itself", false, false},
      {"passthrough, a folder above", false, true},
      {"encrypted, the folder itself", true, false},
      {"encrypted, a folder above", true, true},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VaultFsCore& fs = c.encrypted ? Encrypted() : Passthrough();
    const auto disk = [&](const std::u16string& plain) {
      return c.encrypted ? DiskName(plain) : plain;
    };
    DriverCalls calls(fs);
    const std::u16string a = u"\\a" + std::u16string(1, u'0' + round++);
    OpenFileCtx* ctx = nullptr;
    ASSERT_EQ(calls.Create(a, &ctx, true), STATUS_SUCCESS);
    calls.Close(ctx);
    ASSERT_EQ(calls.Create(a + u"\\b", &ctx, true), STATUS_SUCCESS);
    calls.Close(ctx);
    ctx = calls.MustCreate(a + u"\\b\\f");
    ASSERT_EQ(calls.Write(ctx, 0, "inside"), STATUS_SUCCESS);
    calls.Close(ctx);
    ctx = calls.MustCreate(a + u"\\g");
    calls.Close(ctx);
    fs.WaitForSyncs();
    ASSERT_NE(fs.TranslateCI(a + u"\\b\\f"), u"");
    ASSERT_GT(fs.Translator().TranslatedFolderCount(), 0u);

    // Where the link leads: a folder with the same disk names below it.
    const std::u16string target = outside_.Child(std::u16string(a.substr(1)));
    const std::u16string targetB = c.above ? JoinPath(target, disk(u"b")) : target;
    ASSERT_TRUE(sys::CreateFolder(target));
    if (c.above) {
      ASSERT_TRUE(sys::CreateFolder(targetB));
    }
    ASSERT_TRUE(WriteFileBytes(JoinPath(targetB, disk(u"f")), "outside"));
    const std::u16string real = c.above ? JoinPath(Root(), disk(a.substr(1)))
                                        : JoinPath(JoinPath(Root(), disk(a.substr(1))), disk(u"b"));
    ASSERT_TRUE(sys::MoveEntry(real, real + u"-aside", 0));
    if (!LinkTo(real, target)) GTEST_SKIP() << "no symbolic links";

    EXPECT_EQ(calls.Open(a + u"\\b\\f", &ctx), STATUS_OBJECT_NAME_INVALID) << "read";
    EXPECT_EQ(calls.Create(a + u"\\b\\new", &ctx), STATUS_OBJECT_NAME_INVALID) << "create";
    EXPECT_EQ(calls.Delete(a + u"\\b\\f"), STATUS_OBJECT_NAME_INVALID) << "delete";
    if (c.above) {
      EXPECT_EQ(calls.Open(a + u"\\g", &ctx), STATUS_OBJECT_NAME_INVALID) << "beside";
    } else {
      ASSERT_EQ(calls.Open(a + u"\\g", &ctx), STATUS_SUCCESS);
      std::u16string from = a + u"\\g", to = a + u"\\b\\g";
      EXPECT_EQ(fs.Rename(ctx, from.data(), to.data(), 0), STATUS_OBJECT_NAME_INVALID) << "rename";
      calls.Close(ctx);
    }
    EXPECT_EQ(ReadFileBytes(JoinPath(targetB, disk(u"f"))), "outside");
    std::vector<std::u16string> there;
    std::optional<sys::FolderListing> listing = sys::FolderListing::Open(targetB);
    ASSERT_TRUE(listing.has_value());
    for (sys::FolderEntry entry; listing->Next(entry);) there.push_back(entry.name);
    EXPECT_EQ(there, std::vector<std::u16string>{disk(u"f")})
        << "nothing made where the link leads";
  }
}

// The memory of folders on its own: a change drops what lies at and below the folder, not its
// neighbours, and a translation that began before the change keeps nothing of what it read.
TEST(TranslatedFolderMemoTest, ForgetsTreesAndWhatWasReadBeforeAChange) {
  using Found = TranslatedFolderMemo::Found;
  TranslatedFolderMemo memo(8);
  const uint64_t before = memo.Epoch();
  memo.Remember(u"\\a", {u"r/a"}, u"r/a", before);
  memo.Remember(u"\\a\\b", {u"r/a/b"}, u"r/a/b", before);
  memo.Remember(u"\\ab", {u"r/ab"}, u"r/ab", before);
  ASSERT_EQ(memo.Find(u"\\a\\b").value_or(Found{}).backing, u"r/a/b");
  memo.ForgetTree(u"r/a");
  EXPECT_FALSE(memo.Find(u"\\a").has_value());
  EXPECT_FALSE(memo.Find(u"\\a\\b").has_value());
  EXPECT_EQ(memo.Find(u"\\ab").value_or(Found{}).backing, u"r/ab");
  memo.Remember(u"\\a", {u"r/a"}, u"r/a", before);  // read before the change
  EXPECT_FALSE(memo.Find(u"\\a").has_value());
  memo.Remember(u"\\a", {u"r/a"}, u"r/a", memo.Epoch());
  EXPECT_TRUE(memo.Find(u"\\a").has_value());
  memo.ForgetStale(u"\\a");
  EXPECT_FALSE(memo.Find(u"\\a").has_value());
  EXPECT_EQ(memo.Find(u"\\ab").value_or(Found{}).backing, u"r/ab");
}

TEST_F(VaultFsPathsTest, PassthroughJoinsNamesAsTheyAre) {
  ASSERT_TRUE(sys::CreateFolder(JoinPath(Root(), u"Sub")));
  ASSERT_TRUE(sys::CreateFolder(JoinPath(Root(), u"~sLooksShortened")));
  ASSERT_TRUE(WriteFileBytes(JoinPath(Root(), u"~sLooksShortened/m"), "Fxxxxxxxxxxxxxxxxxxxxxxx"));
  VaultFsCore& fs = Passthrough();
  EXPECT_EQ(fs.TranslateCI(u"\\"), ExtPath(Root()));
  EXPECT_EQ(fs.TranslateCI(u"\\Sub\\\\file.txt"), ExtPath(JoinPath(JoinPath(Root(), u"Sub"), u"file.txt")));
  const OpenFileCtx ctx = Resolve(fs, u"\\~sLooksShortened");
  EXPECT_FALSE(ctx.isShell);
  EXPECT_FALSE(ctx.missing);
  EXPECT_EQ(ctx.backingPath, ExtPath(JoinPath(Root(), u"~sLooksShortened")));
}

TEST_F(VaultFsPathsTest, PassthroughNeitherListsNorOpensTheBackingFolderLock) {
  auto lock = sys::BackingFolderLock::TryAcquire(Root());  // as the mount holds it
  ASSERT_TRUE(lock.has_value());
  ASSERT_TRUE(sys::CreateFolder(JoinPath(Root(), u"sub")));
  ASSERT_TRUE(WriteFileBytes(JoinPath(JoinPath(Root(), u"sub"), sys::kBackingFolderLockName), "x"));
  DriverCalls calls(Passthrough());
  EXPECT_EQ(calls.ListNames(u"\\"), std::vector<std::u16string>{u"sub"});
  for (const std::u16string name : {u"\\.tessarine.lock", u"\\.TESSARINE.LOCK"}) {
    EXPECT_EQ(Passthrough().TranslateCI(name), u"") << ToUtf8(name);
    OpenFileCtx* ctx = nullptr;
    EXPECT_EQ(calls.Open(name, &ctx), STATUS_OBJECT_NAME_INVALID) << ToUtf8(name);
    EXPECT_EQ(calls.Delete(name), STATUS_OBJECT_NAME_INVALID) << ToUtf8(name);
  }
  EXPECT_TRUE(sys::GetEntryInfo(JoinPath(Root(), sys::kBackingFolderLockName)).has_value());
  // Only the backing folder's own lock: the name below it is an ordinary file.
  EXPECT_EQ(calls.ListNames(u"\\sub"), std::vector<std::u16string>{u".tessarine.lock"});
  OpenFileCtx* inner = calls.MustOpen(u"\\sub\\.tessarine.lock");
  EXPECT_EQ(calls.Read(inner, 0, 10), "x");
  calls.Close(inner);
}

TEST_F(VaultFsPathsTest, ShellsResolveExactlyAndByCaseVariant) {
  const std::u16string fileName = LongPlainName(u'f');
  const std::u16string folderName = LongPlainName(u'd');
  const std::u16string fileShell = MakeShell(Root(), fileName, 'F', "content");
  const std::u16string folderShell = MakeShell(Root(), folderName, 'D');
  EXPECT_EQ(sys::LastPathSegment(fileShell).size(), 45u);

  for (const std::u16string& mounted : {u"\\" + fileName, u"\\F" + fileName.substr(1)}) {
    const OpenFileCtx ctx = Resolve(Encrypted(), mounted);
    EXPECT_TRUE(ctx.isShell);
    EXPECT_FALSE(ctx.missing);
    EXPECT_EQ(ctx.shellPath, ExtPath(fileShell));
    EXPECT_EQ(ctx.backingPath, ExtPath(JoinPath(fileShell, u"c")));
  }
  const OpenFileCtx folder = Resolve(Encrypted(), u"\\" + std::u16string(150, u'D'));
  EXPECT_TRUE(folder.isShell);
  EXPECT_EQ(folder.shellPath, ExtPath(folderShell));
  EXPECT_EQ(folder.backingPath, folder.shellPath);
  // A child of a folder shell lives inside the shell beside "m".
  EXPECT_EQ(Encrypted().TranslateCI(u"\\" + folderName + u"\\x"),
            ExtPath(JoinPath(folderShell, DiskName(u"x"))));
}

TEST_F(VaultFsPathsTest, MetaFileSizesAndKinds) {
  const std::u16string name = LongPlainName();
  const std::u16string shell = MakeShell(Root(), name, 'D');
  const std::u16string meta = JoinPath(shell, u"m");
  const struct {
    const char* label;
    std::string bytes;
    bool readable;
  } cases[] = {
      {"4096 bytes", "F" + std::string(4095, 'x'), true},
      {"4097 bytes", "F" + std::string(4096, 'x'), false},
      {"18 bytes", "D" + std::string(17, 'x'), true},
      {"17 bytes", "D" + std::string(16, 'x'), false},
      {"kind X", "X" + std::string(40, 'x'), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFileBytes(meta, c.bytes));
    char kind = 0;
    std::vector<uint8_t> blob;
    EXPECT_EQ(VaultFsCore::ReadShortMeta(shell, kind, blob), c.readable) << c.label;
    if (c.readable) {
      EXPECT_EQ(kind, c.bytes[0]) << c.label;
      EXPECT_EQ(blob.size(), c.bytes.size() - 1) << c.label;
    }
    // On the shell itself: a look-up by the name would write a record that does not decode
    // again first (VaultFsDamageTest).
    OpenFileCtx ctx;
    Encrypted().ResolveFinal(shell, &ctx);
    EXPECT_EQ(ctx.missing, !c.readable) << c.label;
    EXPECT_EQ(ctx.isShell, c.readable) << c.label;
  }
  // A plain file with a shortened name is no shell either.
  ASSERT_EQ(::unlink(ToUtf8(meta).c_str()), 0);
  ASSERT_TRUE(sys::RemoveFolder(shell));
  ASSERT_TRUE(WriteFileBytes(shell, "Dxxxxxxxxxxxxxxxxxxxxxxxxxx"));
  EXPECT_TRUE(Resolve(Encrypted(), u"\\" + name).missing);
  // A missing entry is left for the caller to find.
  const OpenFileCtx absent = Resolve(Encrypted(), u"\\" + LongPlainName(u'z'));
  EXPECT_FALSE(absent.missing);
  EXPECT_FALSE(absent.isShell);
}

TEST_F(VaultFsPathsTest, WritingTheMetaFileReplacesItWhole) {
  const std::u16string shell = JoinPath(Root(), u"shell");
  ASSERT_TRUE(sys::CreateFolder(shell));
  const std::vector<uint8_t> first(40, 1);
  const std::vector<uint8_t> second(20, 2);
  ASSERT_TRUE(VaultFsCore::WriteShortMeta(shell, 'F', first));
  ASSERT_TRUE(VaultFsCore::WriteShortMeta(shell, 'D', second));
  char kind = 0;
  std::vector<uint8_t> blob;
  ASSERT_TRUE(VaultFsCore::ReadShortMeta(shell, kind, blob));
  EXPECT_EQ(kind, 'D');
  EXPECT_EQ(blob, second);
  EXPECT_FALSE(sys::GetEntryInfo(JoinPath(shell, u"m.tmp")));

  EXPECT_FALSE(VaultFsCore::WriteShortMeta(JoinPath(Root(), u"no-such-shell"), 'F', first));
  EXPECT_FALSE(sys::GetEntryInfo(JoinPath(Root(), u"no-such-shell")));
}

TEST_F(VaultFsPathsTest, TheTemporaryMetaFileIsNeverWrittenThroughALink) {
  const std::u16string shell = JoinPath(Root(), u"shell");
  ASSERT_TRUE(sys::CreateFolder(shell));
  const std::u16string victim = outside_.Child(u"victim");
  const std::u16string linked = outside_.Child(u"linked");
  ASSERT_TRUE(WriteFileBytes(victim, "keep me"));
  ASSERT_TRUE(WriteFileBytes(linked, "keep me too"));
  if (!LinkTo(JoinPath(shell, u"m.tmp"), victim)) GTEST_SKIP() << "no symbolic links";
  ASSERT_TRUE(VaultFsCore::WriteShortMeta(shell, 'F', std::vector<uint8_t>(30, 7)));
  ASSERT_TRUE(MakeHardLink(linked, JoinPath(shell, u"m.tmp")));
  ASSERT_TRUE(VaultFsCore::WriteShortMeta(shell, 'F', std::vector<uint8_t>(30, 8)));
  EXPECT_EQ(ReadFileBytes(victim), "keep me");
  EXPECT_EQ(ReadFileBytes(linked), "keep me too");
  char kind = 0;
  std::vector<uint8_t> blob;
  ASSERT_TRUE(VaultFsCore::ReadShortMeta(shell, kind, blob));
  EXPECT_EQ(blob, std::vector<uint8_t>(30, 8));
}

TEST_F(VaultFsPathsTest, TheRootIsNeverAShell) {
  // A backing folder whose own name looks shortened and holds a valid meta file.
  const std::u16string root = JoinPath(Root(), DiskName(LongPlainName()));
  ASSERT_TRUE(sys::CreateFolder(root));
  ASSERT_TRUE(VaultFsCore::WriteShortMeta(root, 'F', NameBlob(LongPlainName())));
  VaultFsCore fs(VaultOptions{root, false, 0, u""}, kMasterKey);
  OpenFileCtx ctx;
  fs.ResolveFinal(fs.TranslateCI(u"\\"), &ctx);
  EXPECT_FALSE(ctx.isShell);
  EXPECT_EQ(ctx.backingPath, ExtPath(root));
}

}  // namespace
}  // namespace tsn::test
