// Renaming entries of the mounted drive: the six forms of the move with a failure injected into
// each later step, changes of letter case, replaced targets, open files and folders, and the
// mends (a replaced target survives a failed rename; records below a moved folder follow it).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/fs/VaultFsCore.h"
#include "core/fs/change/Rename.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/core/fs/VaultFsDriverCalls.h"
#include "tests/core/fs/VaultFsFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace tsn::test {
namespace {

using sys::JoinPath;

// Whether a test entry is made as a file or as a folder holding a file "x".
enum class Kind { kFile, kFolder };

// Resets the process-wide rename fault hooks on construction and again on destruction, so a fault
// armed but never hit in one test cannot fire in the next; copying is deleted so each reset pair
// belongs to one scope.
class ScopedRenameFaults {
 public:
  ScopedRenameFaults() { RenameFaultHooks().Reset(); }
  ~ScopedRenameFaults() { RenameFaultHooks().Reset(); }
  ScopedRenameFaults(const ScopedRenameFaults&) = delete;
  ScopedRenameFaults& operator=(const ScopedRenameFaults&) = delete;
};

class VaultFsRenameTest : public VaultFsFixture {
 protected:
  // Opens for reading and checks the status against `expected`, naming the path on a mismatch. The
  // context starts null, so a failed open that sets nothing yields null, which callers test.
  OpenFileCtx* OpenCtx(VaultFsCore& fs, std::u16string mounted,
                       NTSTATUS expected = STATUS_SUCCESS) {
    PVOID context = nullptr;
    FSP_FSCTL_FILE_INFO info{};
    EXPECT_EQ(fs.Open(mounted.data(), 0, FILE_READ_DATA, &context, &info), expected)
        << ToUtf8(mounted);
    return static_cast<OpenFileCtx*>(context);
  }

  // `replace` becomes the 1 or 0 of the core's replace-if-exists argument.
  static NTSTATUS Rename(VaultFsCore& fs, OpenFileCtx* ctx, std::u16string to, bool replace) {
    std::u16string from = ctx->backingPath;  // not consulted
    return fs.Rename(ctx, from.data(), to.data(), replace ? 1 : 0);
  }

  // What the bridge does for a rename: an open of its own, the rename, the close.
  NTSTATUS RenamePath(VaultFsCore& fs, const std::u16string& from, const std::u16string& to,
                      bool replace) {
    // A failed open is reported as STATUS_OBJECT_NAME_NOT_FOUND whatever status the open gave;
    // OpenCtx has already recorded the mismatch.
    OpenFileCtx* ctx = OpenCtx(fs, from);
    if (ctx == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
    const NTSTATUS status = Rename(fs, ctx, to, replace);
    fs.Close(ctx);
    return status;
  }

  // The plain content of a file of the drive, read through an open of it.
  std::string ReadThrough(VaultFsCore& fs, const std::u16string& mounted) {
    // "<not open>" marks a path that did not open, so a comparison with content fails visibly.
    OpenFileCtx* ctx = OpenCtx(fs, mounted);
    if (ctx == nullptr) return "<not open>";
    std::string data;
    // With a record, the read goes through its file object and so sees data written but not yet
    // flushed; without one, the backing file's bytes are read as they are on disk.
    if (ctx->fcb) {
      data.resize(ctx->fcb->file->PlainSize());
      uint64_t done = 0;
      std::string err;
      EXPECT_TRUE(ctx->fcb->file->ReadAt(0, data.data(), data.size(), done, err)) << err;
    } else {
      data = ReadPlain(ctx->backingPath);
    }
    fs.Close(ctx);
    return data;
  }

  // Reads every byte of a backing file; a file that cannot be opened yields an empty string.
  static std::string ReadPlain(const std::u16string& path) {
    std::ifstream in(FsPath(path), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // Every entry below the backing root: folders as "/", files with their bytes.
  std::map<std::string, std::string> Tree() {
    // Keys are paths relative to the backing root with the platform's separators, values are the
    // raw backing bytes (ciphertext in encrypted mode), so two trees compare equal only when the
    // disk state is the same byte for byte.
    std::map<std::string, std::string> tree;
    const std::filesystem::path root = FsPath(Root());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      const std::string relative = entry.path().lexically_relative(root).string();
      tree[relative] = entry.is_directory() ? "/" : ReadPlain(ToUtf16(entry.path().string()));
    }
    return tree;
  }

  // The tree without the names that replaced targets wait under.
  std::map<std::string, std::string> TreeBesideAside() {
    std::map<std::string, std::string> tree = Tree();
    // rfind from position 0 is a prefix test; since the key is the whole relative path, only names
    // directly under the root match.
    std::erase_if(tree, [](const auto& entry) { return entry.first.rfind(".replaced-", 0) == 0; });
    return tree;
  }

  // Makes a file ("data") or a folder holding a file "x" ("child") at `parent`\`name` on the
  // encrypted drive, as a shell when the name is long.
  void Make(Kind kind, const std::u16string& parentBacking, const std::u16string& name) {
    // Names over 100 code units are made as shells; the short names of these tests are far below
    // the cut and the LongPlainName ones above it.
    const bool isLong = name.size() > 100;
    if (kind == Kind::kFile) {
      if (isLong) {
        MakeShell(parentBacking, name, 'F', "data");
      } else {
        MakeEncryptedFile(parentBacking, name, "data");
      }
      return;
    }
    // Either way the folder gets the file "x" with content "child", which later checks read back
    // through the drive.
    const std::u16string folder = isLong ? MakeShell(parentBacking, name, 'D')
                                         : MakeEncryptedFolder(parentBacking, name);
    MakeEncryptedFile(folder, u"x", "child");
  }

  // The disk path of a plain name in a backing folder, without the long-path form the core keeps.
  std::u16string Backing(const std::u16string& parentBacking, const std::u16string& name) {
    return JoinPath(parentBacking, DiskName(name));
  }

  // Counts the open-file records of the encrypted vault only.
  size_t TableSize() { return Encrypted().OpenFiles().Count(); }

  ScopedRenameFaults faults_;
};

// ---- the six forms ----

struct FormCase {
  const char* label;
  Kind kind;
  // Whether the entry starts under a long name (a shell) and whether it ends under one.
  bool fromLong;
  bool toLong;
  // Later steps made to fail, with the status the rename then returns.
  std::vector<std::pair<RenameStep, NTSTATUS>> failures;
};

// The two long names differ in their letter, so their disk names differ too.
const std::u16string kLongFrom = LongPlainName(u'n');
const std::u16string kLongTo = LongPlainName(u'm');

// Each row lists only steps that its form goes through, so arming one of them makes the rename
// fail with the given status; a plain move has only the move to fail.
const FormCase kForms[] = {
    {"1 plain file", Kind::kFile, false, false, {{RenameStep::kMove, STATUS_ACCESS_DENIED}}},
    {"1 plain folder", Kind::kFolder, false, false, {{RenameStep::kMove, STATUS_ACCESS_DENIED}}},
    {"2 wrap a file", Kind::kFile, false, true,
     {{RenameStep::kCreateShell, STATUS_CANNOT_MAKE},
      {RenameStep::kMove, STATUS_ACCESS_DENIED},
      {RenameStep::kWriteMeta, STATUS_UNSUCCESSFUL}}},
    {"3 wrap a folder", Kind::kFolder, false, true,
     {{RenameStep::kMove, STATUS_ACCESS_DENIED}, {RenameStep::kWriteMeta, STATUS_UNSUCCESSFUL}}},
    {"4 move a file shell", Kind::kFile, true, true,
     {{RenameStep::kMove, STATUS_ACCESS_DENIED},
      {RenameStep::kWriteMeta, STATUS_UNSUCCESSFUL},
      {RenameStep::kSettleMeta, STATUS_UNSUCCESSFUL}}},
    {"4 move a folder shell", Kind::kFolder, true, true,
     {{RenameStep::kMove, STATUS_ACCESS_DENIED},
      {RenameStep::kWriteMeta, STATUS_UNSUCCESSFUL},
      {RenameStep::kSettleMeta, STATUS_UNSUCCESSFUL}}},
    {"5 unwrap a file", Kind::kFile, true, false,
     {{RenameStep::kMove, STATUS_ACCESS_DENIED}, {RenameStep::kRemoveOldMeta, STATUS_UNSUCCESSFUL}}},
    {"6 unwrap a folder", Kind::kFolder, true, false,
     {{RenameStep::kMove, STATUS_ACCESS_DENIED}, {RenameStep::kRemoveOldMeta, STATUS_UNSUCCESSFUL}}},
};

// Every form gets its own parent folder p0, p1, and so on, so the final count of the parent's
// entries sees only this form's entry.
TEST_F(VaultFsRenameTest, EachFormMovesTheEntryAndItsContent) {
  VaultFsCore& fs = Encrypted();
  int index = 0;
  for (const FormCase& form : kForms) {
    SCOPED_TRACE(form.label);
    const std::u16string parent = u"p" + ToUtf16(std::to_string(index++));
    const std::u16string parentBacking = MakeEncryptedFolder(Root(), parent);
    const std::u16string from = form.fromLong ? kLongFrom : u"old";
    const std::u16string to = form.toLong ? kLongTo : u"new";
    Make(form.kind, parentBacking, from);

    OpenFileCtx* ctx = OpenCtx(fs, u"\\" + parent + u"\\" + from);
    ASSERT_NE(ctx, nullptr);
    // The context is renamed in place and then checked to point at the entry's new backing place.
    ASSERT_EQ(Rename(fs, ctx, u"\\" + parent + u"\\" + to, false), STATUS_SUCCESS);

    // The file system keeps backing paths in long-path form (Windows).
    const std::u16string place = ExtPath(Backing(parentBacking, to));
    // After the move the context is a shell exactly when the new name is long. A file shell's
    // backing path is its content file "c" inside the shell; a folder shell's is the shell folder
    // itself; a shell path is empty for a plain entry.
    EXPECT_EQ(ctx->isShell, form.toLong);
    EXPECT_EQ(ctx->shellPath, form.toLong ? place : u"");
    EXPECT_EQ(ctx->backingPath,
              form.toLong && form.kind == Kind::kFile ? JoinPath(place, u"c") : place);
    fs.Close(ctx);

    // The old name is gone, with any shell it had; the new one holds the entry.
    EXPECT_FALSE(sys::GetEntryInfo(Backing(parentBacking, from)));
    // Opening the old mounted name must now fail with not-found.
    OpenCtx(fs, u"\\" + parent + u"\\" + from, STATUS_OBJECT_NAME_NOT_FOUND);
    const std::u16string mounted = u"\\" + parent + u"\\" + to;
    if (form.kind == Kind::kFile) {
      EXPECT_EQ(ReadThrough(fs, mounted), "data");
    } else {
      EXPECT_EQ(ReadThrough(fs, mounted + u"\\x"), "child");
    }
    char kind = 0;
    std::vector<uint8_t> blob;
    // A meta record exists only under a long new name and holds the kind ('F' or 'D') and the blob
    // made from the new plain name.
    const bool meta = VaultFsCore::ReadShortMeta(place, kind, blob);
    EXPECT_EQ(meta, form.toLong);
    if (meta) {
      EXPECT_EQ(kind, form.kind == Kind::kFile ? 'F' : 'D');
      EXPECT_EQ(blob, NameBlob(to));
    }
    // Nothing but the entry is left in the parent.
    size_t entries = 0;
    // Exactly one entry left in the parent means no old shell, meta file or set-aside entry stayed
    // behind.
    std::optional<sys::FolderListing> listing = sys::FolderListing::Open(parentBacking);
    sys::FolderEntry entry;
    while (listing && listing->Next(entry)) ++entries;
    EXPECT_EQ(entries, 1u);
  }
  // Each context opened in the loop, including those of ReadThrough, has been closed.
  EXPECT_EQ(fs.OpenContextCount(), 0u);
}

TEST_F(VaultFsRenameTest, AFailedLaterStepRestoresTheEntryAndTheContext) {
  VaultFsCore& fs = Encrypted();
  int index = 0;
  for (const FormCase& form : kForms) {
    // One fresh parent per form and failing step, so a failed case leaves nothing that a later
    // case could trip on.
    for (const auto& [step, status] : form.failures) {
      SCOPED_TRACE(std::string(form.label) + " step " + std::to_string(static_cast<int>(step)));
      const std::u16string parent = u"p" + ToUtf16(std::to_string(index++));
      const std::u16string parentBacking = MakeEncryptedFolder(Root(), parent);
      const std::u16string from = form.fromLong ? kLongFrom : u"old";
      const std::u16string to = form.toLong ? kLongTo : u"new";
      Make(form.kind, parentBacking, from);
      // The snapshot is taken before the open, and compared after the close, so any write made on
      // close is part of the comparison.
      const auto before = Tree();

      OpenFileCtx* ctx = OpenCtx(fs, u"\\" + parent + u"\\" + from);
      ASSERT_NE(ctx, nullptr);
      const std::u16string savedBacking = ctx->backingPath;
      const std::u16string savedShell = ctx->shellPath;
      const bool savedIsShell = ctx->isShell;
      // The hook is armed only after the open, so the open itself cannot hit it.
      RenameFaultHooks()[step].Arm(1);
      EXPECT_EQ(Rename(fs, ctx, u"\\" + parent + u"\\" + to, false), status);
      // A failed rename must leave the context's backing path, shell path and shell flag as they
      // were before it.
      EXPECT_EQ(ctx->backingPath, savedBacking);
      EXPECT_EQ(ctx->shellPath, savedShell);
      EXPECT_EQ(ctx->isShell, savedIsShell);
      if (ctx->fcb) {
        // The record's path and the table look-up are read under the table's lock; the record must
        // still be filed under its old backing path.
        MutexLock guard(fs.OpenFiles().Lock());
        EXPECT_EQ(ctx->fcb->path, savedBacking);
        EXPECT_NE(fs.OpenFiles().FindLocked(savedBacking), nullptr);
      }
      fs.Close(ctx);
      EXPECT_EQ(Tree(), before);
      // A reset per case keeps a fault that was not hit from carrying into the next case.
      RenameFaultHooks().Reset();
    }
  }
}

// Moving a file shell to a short name: the step that removes the emptied shell is made to fail,
// yet the rename succeeds and logs why.
TEST_F(VaultFsRenameTest, AnUnwrappedFileShellThatCannotBeRemovedStaysEmptyAndTheRenameSucceeds) {
  VaultFsCore& fs = Encrypted();
  const std::u16string shell = MakeShell(Root(), kLongFrom, 'F', "data");
  RenameFaultHooks()[RenameStep::kRemoveOldShell].Arm(1);
  // Stderr is captured around the rename; the debug variable is set only inside the inner block,
  // so it is unset again before the checks.
  testing::internal::CaptureStderr();
  {
    ScopedEnv debug("TESSARINE_WINFSP_DEBUG", "1");
    EXPECT_EQ(RenamePath(fs, u"\\" + kLongFrom, u"\\short", false), STATUS_SUCCESS);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  // The expected line names the shell in the long-path form the core keeps, with the system error
  // code the failed removal gave.
  EXPECT_NE(log.find("[tessarine] Rename 拆壳失败（残留空壳可自愈）: " + ToUtf8(ExtPath(shell)) + " winerr=5\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(ReadThrough(fs, u"\\short"), "data");
  // The shell is left empty: the entry "m" in it is gone, and the content has moved to the short
  // name.
  EXPECT_FALSE(sys::GetEntryInfo(JoinPath(shell, u"m")));
  EXPECT_TRUE(sys::GetEntryInfo(shell));  // the empty shell stays; it no longer lists

  // A later rename into the same long name reuses the empty folder.
  EXPECT_EQ(RenamePath(fs, u"\\short", u"\\" + kLongFrom, false), STATUS_SUCCESS);
  EXPECT_EQ(ReadThrough(fs, u"\\" + kLongFrom), "data");
}

// A collision is provoked once with the debug variable unset and once with it set to an empty
// string; only the second pass may write to stderr.
TEST_F(VaultFsRenameTest, DiagnosticsOnlyWithTheDebugVariable) {
  VaultFsCore& fs = Encrypted();
  MakeEncryptedFile(Root(), u"a", "1");
  MakeEncryptedFile(Root(), u"b", "2");
  for (const bool debug : {false, true}) {
    ScopedEnv variable("TESSARINE_WINFSP_DEBUG", debug ? std::optional<std::string>("") : std::nullopt);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RenamePath(fs, u"\\a", u"\\b", false), STATUS_OBJECT_NAME_COLLISION);
    const std::string log = testing::internal::GetCapturedStderr();
    if (!debug) {
      EXPECT_EQ(log, "");
    } else {
      // A move onto an existing name fails with the system's own error for it.
#ifdef _WIN32
      const uint32_t exists = sys::kErrAlreadyExists;
#else
      // The error for an existing target differs by platform, so the expected line takes the
      // matching constant.
      const uint32_t exists = sys::kErrFileExists;
#endif
      // One line: both backing paths in long-path form, the flags the move used and the system
      // error.
      const std::string expected = "[tessarine] Rename 后备移动失败: " +
                                   ToUtf8(ExtPath(JoinPath(Root(), DiskName(u"a")))) + " -> " +
                                   ToUtf8(ExtPath(JoinPath(Root(), DiskName(u"b")))) +
                                   " flags=0 winerr=" + std::to_string(exists) + "\n";
      EXPECT_EQ(log, expected);
    }
  }
}

// ---- letter case, existing targets, missing parents ----

TEST_F(VaultFsRenameTest, AChangeOfLetterCaseMovesTheEntryToItsNewDiskName) {
  // A plain file and a file shell are each renamed to the same name in another letter case.
  VaultFsCore& fs = Encrypted();
  MakeEncryptedFile(Root(), u"readme", "text");
  MakeShell(Root(), kLongFrom, 'F', "long");
  EXPECT_EQ(RenamePath(fs, u"\\readme", u"\\README", false), STATUS_SUCCESS);
  EXPECT_EQ(RenamePath(fs, u"\\" + kLongFrom, u"\\" + LongPlainName(u'N'), false), STATUS_SUCCESS);

  // The disk name follows the letter case of the plain name, so the old disk name is gone and the
  // new one holds the content; a file shell keeps it in "c".
  EXPECT_FALSE(sys::GetEntryInfo(JoinPath(Root(), DiskName(u"readme"))));
  EXPECT_EQ(ReadEncrypted(JoinPath(Root(), DiskName(u"README"))), "text");
  EXPECT_FALSE(sys::GetEntryInfo(JoinPath(Root(), DiskName(kLongFrom))));
  EXPECT_EQ(ReadEncrypted(JoinPath(JoinPath(Root(), DiskName(LongPlainName(u'N'))), u"c")), "long");
  // The mounted name is still found when asked for in the old case.
  EXPECT_EQ(ReadThrough(fs, u"\\readme"), "text");  // still found ignoring case
}

struct ReplaceRow {
  const char* label;
  Kind targetKind;
  bool targetLong;
  bool targetHasChild;  // folders: a file inside (besides a shell's meta file)
  Kind renamedKind;
  bool replace;
  NTSTATUS expected;
};

// Replacement succeeds only where both sides are of one kind and a folder target holds nothing
// besides a shell's meta file; every other row, and the one row without replace, ends in a
// collision that changes nothing.
const ReplaceRow kReplaceRows[] = {
    {"file over a file, no replace", Kind::kFile, false, false, Kind::kFile, false,
     STATUS_OBJECT_NAME_COLLISION},
    {"file over a file", Kind::kFile, false, false, Kind::kFile, true, STATUS_SUCCESS},
    {"file over a file shell", Kind::kFile, true, false, Kind::kFile, true, STATUS_SUCCESS},
    {"folder over a file shell", Kind::kFile, true, false, Kind::kFolder, true,
     STATUS_OBJECT_NAME_COLLISION},
    {"file over a folder shell", Kind::kFolder, true, false, Kind::kFile, true,
     STATUS_OBJECT_NAME_COLLISION},
    {"folder over an empty folder shell", Kind::kFolder, true, false, Kind::kFolder, true,
     STATUS_SUCCESS},
    {"folder over a folder shell with a child", Kind::kFolder, true, true, Kind::kFolder, true,
     STATUS_OBJECT_NAME_COLLISION},
    {"folder over an empty folder", Kind::kFolder, false, false, Kind::kFolder, true,
     STATUS_SUCCESS},
    {"folder over a folder with a child", Kind::kFolder, false, true, Kind::kFolder, true,
     STATUS_OBJECT_NAME_COLLISION},
    {"file over a folder", Kind::kFolder, false, false, Kind::kFile, true,
     STATUS_OBJECT_NAME_COLLISION},
    {"folder over a file", Kind::kFile, false, false, Kind::kFolder, true,
     STATUS_OBJECT_NAME_COLLISION},
};

// Each target is named only in another letter case than the new name ("target" against "TARGET",
// or 'n' against 'N'), so the target is found ignoring case and must be replaced under the new
// disk name.
TEST_F(VaultFsRenameTest, ATargetUnderAnotherLetterCaseIsReplacedByTheRemovalRules) {
  VaultFsCore& fs = Encrypted();
  int index = 0;
  for (const ReplaceRow& row : kReplaceRows) {
    SCOPED_TRACE(row.label);
    const std::u16string parent = u"p" + ToUtf16(std::to_string(index++));
    const std::u16string parentBacking = MakeEncryptedFolder(Root(), parent);
    const std::u16string targetName = row.targetLong ? LongPlainName(u'n') : u"target";
    const std::u16string newName = row.targetLong ? LongPlainName(u'N') : u"TARGET";
    if (row.targetKind == Kind::kFile) {
      Make(Kind::kFile, parentBacking, targetName);
    } else if (row.targetLong) {
      const std::u16string shell = MakeShell(parentBacking, targetName, 'D');
      if (row.targetHasChild) MakeEncryptedFile(shell, u"x", "child");
    } else {
      const std::u16string folder = MakeEncryptedFolder(parentBacking, targetName);
      if (row.targetHasChild) MakeEncryptedFile(folder, u"x", "child");
    }
    Make(row.renamedKind, parentBacking, u"renamed");
    const auto before = Tree();

    EXPECT_EQ(RenamePath(fs, u"\\" + parent + u"\\renamed", u"\\" + parent + u"\\" + newName,
                         row.replace),
              row.expected);
    // A refused rename must leave the backing tree byte for byte as it was.
    if (row.expected != STATUS_SUCCESS) {
      EXPECT_EQ(Tree(), before);
      continue;
    }
    // Only the renamed entry is left, under the disk name of the new name.
    std::vector<std::u16string> names;
    std::optional<sys::FolderListing> listing = sys::FolderListing::Open(parentBacking);
    sys::FolderEntry entry;
    while (listing && listing->Next(entry)) names.push_back(entry.name);
    // The renamed entry alone under the new name's disk name: the target and anything set aside
    // are gone.
    EXPECT_EQ(names, std::vector<std::u16string>{DiskName(newName)});
    if (row.renamedKind == Kind::kFile) {
      // Reading through the target's old letter case finds the renamed entry, since names are
      // matched ignoring case.
      EXPECT_EQ(ReadThrough(fs, u"\\" + parent + u"\\" + targetName), "data");
    } else {
      EXPECT_EQ(ReadThrough(fs, u"\\" + parent + u"\\" + targetName + u"\\x"), "child");
    }
  }
}

// Only targets a replace may remove (files and empty folders) are tried; the move is made to fail
// after the target has been set aside.
TEST_F(VaultFsRenameTest, AReplacedTargetComesBackWhenTheMoveFails) {
  VaultFsCore& fs = Encrypted();
  struct Row {
    const char* label;
    Kind kind;
    bool isLong;
  };
  const Row rows[] = {{"file", Kind::kFile, false},
                      {"file shell", Kind::kFile, true},
                      {"empty folder", Kind::kFolder, false},
                      {"empty folder shell", Kind::kFolder, true}};
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::u16string parent = u"p" + ToUtf16(std::to_string(index++));
    const std::u16string parentBacking = MakeEncryptedFolder(Root(), parent);
    const std::u16string targetName = row.isLong ? LongPlainName(u'n') : u"target";
    const std::u16string newName = row.isLong ? LongPlainName(u'N') : u"TARGET";
    if (row.kind == Kind::kFile) {
      Make(Kind::kFile, parentBacking, targetName);
    } else if (row.isLong) {
      MakeShell(parentBacking, targetName, 'D');
    } else {
      MakeEncryptedFolder(parentBacking, targetName);
    }
    Make(row.kind, parentBacking, u"renamed");
    const auto before = Tree();
    // The target, set aside before the failed move, must be back under its name: the tree matches
    // the snapshot.
    RenameFaultHooks()[RenameStep::kMove].Arm(1);
    EXPECT_EQ(RenamePath(fs, u"\\" + parent + u"\\renamed", u"\\" + parent + u"\\" + newName, true),
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(Tree(), before);
  }
}

// Where the platform replaces a file in one step, the file under the new name is replaced by the
// move itself, so there is no way back once it has moved: a step after it that fails leaves at
// most an empty entry under the old name. Elsewhere the file waits set aside and comes back.
TEST_F(VaultFsRenameTest, AFileLeavingItsShellOverAnExistingFileKeepsOneOfThemUnderTheName) {
  VaultFsCore& fs = Encrypted();
  MakeShell(Root(), kLongFrom, 'F', "long");
  MakeEncryptedFile(Root(), u"short", "short");
  const auto before = Tree();
  RenameFaultHooks()[RenameStep::kRemoveOldMeta].Arm(1);
  // The outcome depends on whether the platform replaces a file in one step.
  if (sys::ReplacesOpenFiles()) {
    // Here the failed removal of the old meta file leaves an empty entry under the long name while
    // the rename still reports success; the leftover is then deleted through the drive.
    EXPECT_EQ(RenamePath(fs, u"\\" + kLongFrom, u"\\short", true), STATUS_SUCCESS);
    EXPECT_EQ(ReadThrough(fs, u"\\" + kLongFrom), "");
    DriverCalls calls(fs);
    EXPECT_EQ(calls.Delete(u"\\" + kLongFrom), STATUS_SUCCESS);
  } else {
    // Here the replaced file comes back and the tree is as before; the same rename tried again
    // then succeeds.
    EXPECT_EQ(RenamePath(fs, u"\\" + kLongFrom, u"\\short", true), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Tree(), before);
    EXPECT_EQ(RenamePath(fs, u"\\" + kLongFrom, u"\\short", true), STATUS_SUCCESS);
  }
  EXPECT_EQ(ReadThrough(fs, u"\\short"), "long");
  // Only the disk file of "short" is left.
  EXPECT_EQ(Tree().size(), 1u);  // no shell, nothing set aside left behind
}

TEST_F(VaultFsRenameTest, ExistingTargetsUnderExactlyTheNewName) {
  VaultFsCore& fs = Encrypted();
  MakeEncryptedFile(Root(), u"a", "a");
  MakeEncryptedFile(Root(), u"b", "b");
  // Without replace an exact existing name is a collision; with it, "a" takes the place of "b".
  EXPECT_EQ(RenamePath(fs, u"\\a", u"\\b", false), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(RenamePath(fs, u"\\a", u"\\b", true), STATUS_SUCCESS);
  EXPECT_EQ(ReadThrough(fs, u"\\b"), "a");

  // A file into a long name whose shell folder already holds something: without consent to
  // replace, the shell cannot be made; with it, a file shell there gives way like a file.
  const std::u16string shell = MakeShell(Root(), kLongFrom, 'F', "long");
  const std::u16string folderShell = MakeShell(Root(), LongPlainName(u'f'), 'D');
  MakeEncryptedFile(folderShell, u"x", "child");
  // The long name's file shell already holds content, so without replace the shell cannot be made,
  // and the status is STATUS_CANNOT_MAKE rather than a collision.
  EXPECT_EQ(RenamePath(fs, u"\\b", u"\\" + kLongFrom, false), STATUS_CANNOT_MAKE);
  // A folder shell that holds a child refuses to give way even with replace.
  EXPECT_EQ(RenamePath(fs, u"\\b", u"\\" + LongPlainName(u'f'), true), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(ReadThrough(fs, u"\\" + kLongFrom), "long");
  MakeEncryptedFile(Root(), u"c", "c");
  // With replace, the file shell's content gives way to "c", and the old disk file of "c" is gone.
  EXPECT_EQ(RenamePath(fs, u"\\c", u"\\" + kLongFrom, true), STATUS_SUCCESS);
  EXPECT_EQ(ReadThrough(fs, u"\\" + kLongFrom), "c");
  EXPECT_FALSE(sys::GetEntryInfo(JoinPath(Root(), DiskName(u"c"))));
  // A long-named file over another one.
  MakeShell(Root(), LongPlainName(u'g'), 'F', "g");
  // A long-named file replaces another long-named file; the source shell is removed.
  EXPECT_EQ(RenamePath(fs, u"\\" + LongPlainName(u'g'), u"\\" + kLongFrom, true), STATUS_SUCCESS);
  EXPECT_EQ(ReadThrough(fs, u"\\" + kLongFrom), "g");
  EXPECT_FALSE(sys::GetEntryInfo(JoinPath(Root(), DiskName(LongPlainName(u'g')))));
  // An existing empty folder of that name is taken as the shell.
  const std::u16string empty = JoinPath(Root(), DiskName(kLongTo));
  ASSERT_TRUE(sys::CreateFolder(empty));
  EXPECT_EQ(RenamePath(fs, u"\\b", u"\\" + kLongTo, false), STATUS_SUCCESS);
  EXPECT_EQ(ReadEncrypted(JoinPath(empty, u"c")), "a");
  // Nothing set aside is left behind: the root holds the folder shell and the two file shells.
  size_t entries = 0;
  std::optional<sys::FolderListing> listing = sys::FolderListing::Open(Root());
  sys::FolderEntry entry;
  while (listing && listing->Next(entry)) ++entries;
  // The three are the folder shell of 'f', the file shell of kLongFrom and the adopted shell of
  // kLongTo.
  EXPECT_EQ(entries, 3u);
}

TEST_F(VaultFsRenameTest, MissingParentsAndTheRoot) {
  VaultFsCore& fs = Encrypted();
  MakeEncryptedFile(Root(), u"a", "a");
  MakeEncryptedFolder(Root(), u"d");
  MakeShell(Root(), kLongFrom, 'F', "long");
  const auto before = Tree();
  // A plain move into a missing parent reports the path not found.
  EXPECT_EQ(RenamePath(fs, u"\\a", u"\\nowhere\\a", false), STATUS_OBJECT_PATH_NOT_FOUND);
  // A long target in a missing parent fails when its shell is made, hence STATUS_CANNOT_MAKE.
  EXPECT_EQ(RenamePath(fs, u"\\a", u"\\nowhere\\" + kLongTo, false), STATUS_CANNOT_MAKE);
  // A folder into the same missing parent reports the path not found.
  EXPECT_EQ(RenamePath(fs, u"\\d", u"\\nowhere\\" + kLongTo, false), STATUS_OBJECT_PATH_NOT_FOUND);
  EXPECT_EQ(RenamePath(fs, u"\\" + kLongFrom, u"\\nowhere\\a", false), STATUS_OBJECT_PATH_NOT_FOUND);
  // The root cannot be a target even with replace, and a ".." component makes the name invalid.
  EXPECT_EQ(RenamePath(fs, u"\\a", u"\\", true), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(RenamePath(fs, u"\\a", u"\\..\\x", true), STATUS_OBJECT_NAME_INVALID);
  // None of the refused renames changed anything on disk.
  EXPECT_EQ(Tree(), before);
}

// Passthrough keeps the same collision and replace rules but makes no shells: a long name is
// stored on disk as it stands.
TEST_F(VaultFsRenameTest, PassthroughIsOnePlainMove) {
  VaultFsCore& fs = Passthrough();
  ASSERT_TRUE(WriteFileBytes(JoinPath(Root(), u"a"), "a"));
  ASSERT_TRUE(WriteFileBytes(JoinPath(Root(), u"b"), "b"));
  ASSERT_TRUE(sys::CreateFolder(JoinPath(Root(), u"d")));
  EXPECT_EQ(RenamePath(fs, u"\\a", u"\\b", false), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(RenamePath(fs, u"\\a", u"\\b", true), STATUS_SUCCESS);
  EXPECT_EQ(RenamePath(fs, u"\\b", u"\\d\\" + kLongTo, false), STATUS_SUCCESS);
  EXPECT_EQ(ReadPlain(JoinPath(JoinPath(Root(), u"d"), kLongTo)), "a");  // no shell in passthrough
  EXPECT_EQ(RenamePath(fs, u"\\d", u"\\e", false), STATUS_SUCCESS);
  EXPECT_EQ(ReadThrough(fs, u"\\e\\" + kLongTo), "a");
  EXPECT_EQ(RenamePath(fs, u"\\e", u"\\nowhere\\e", false), STATUS_OBJECT_PATH_NOT_FOUND);
}

// ---- open files ----

TEST_F(VaultFsRenameTest, AFileWithUnflushedDataKeepsItsOneRecordAcrossRenames) {
  VaultFsCore& fs = Encrypted();
  MakeEncryptedFile(Root(), u"a", "old");
  OpenFileCtx* writer = OpenCtx(fs, u"\\a");
  OpenFileCtx* other = OpenCtx(fs, u"\\a");
  // Two opens of one file share one record, so a write through one is seen by the other.
  ASSERT_TRUE(writer && other && writer->fcb == other->fcb);
  std::string err;
  ASSERT_TRUE(writer->fcb->file->WriteAt(0, "new data", 8, err)) << err;

  // The names alternate long, short, long, short, so the file goes into a shell, out, in and out
  // again.
  for (const std::u16string& name : {kLongTo, std::u16string(u"b"), kLongFrom, std::u16string(u"c")}) {
    SCOPED_TRACE(ToUtf8(name).substr(0, 8));
    ASSERT_EQ(Rename(fs, writer, u"\\" + name, false), STATUS_SUCCESS);
    OpenFileCtx* again = OpenCtx(fs, u"\\" + name);
    ASSERT_NE(again, nullptr);
    // Opening the new name finds the same record, which still holds the 8 unflushed bytes.
    EXPECT_EQ(again->fcb, writer->fcb);  // the same record and file object, unflushed data seen
    EXPECT_EQ(again->fcb->file->PlainSize(), 8u);
    fs.Close(again);
    // After the extra open closes, one record remains, shared by the writer and the other open.
    EXPECT_EQ(TableSize(), 1u);
    FSP_FSCTL_FILE_INFO info{};
    EXPECT_EQ(fs.GetFileInfo(other, &info), STATUS_SUCCESS);  // the other open follows the record
    EXPECT_EQ(info.FileSize, 8u);
  }
  fs.Close(writer);
  fs.Close(other);
  EXPECT_EQ(TableSize(), 0u);
  // Once every open is closed, the backing file under the last name holds the new data, and no
  // shell is left.
  EXPECT_EQ(ReadEncrypted(JoinPath(Root(), DiskName(u"c"))), "new data");
  EXPECT_EQ(Tree().size(), 1u);
}

TEST_F(VaultFsRenameTest, ReplacingAnOpenTargetLeavesItsOpensOnTheOldContent) {
  VaultFsCore& fs = Encrypted();
  // The same pass is run once with the exact target name and once with it in another case.
  for (const std::u16string& newName : {std::u16string(u"b"), std::u16string(u"B")}) {
    SCOPED_TRACE(ToUtf8(newName));
    MakeEncryptedFile(Root(), u"a", "renamed");
    MakeEncryptedFile(Root(), u"b", "target");
    // The target's open writes 6 bytes past its end, so its file object holds 12 bytes that are
    // not on disk.
    OpenFileCtx* target = OpenCtx(fs, u"\\b");
    ASSERT_NE(target, nullptr);
    std::string err;
    ASSERT_TRUE(target->fcb->file->WriteAt(6, "+dirty", 6, err)) << err;

    EXPECT_EQ(RenamePath(fs, u"\\a", u"\\" + newName, true), STATUS_SUCCESS);
    // The replaced record is marked deleted and taken out of the table, while its open keeps the
    // record alive.
    EXPECT_TRUE(target->fcb->deleted);
    EXPECT_EQ(TableSize(), 0u);
    EXPECT_EQ(ReadThrough(fs, u"\\b"), "renamed");
    std::string seen(12, '\0');
    uint64_t done = 0;
    // The replaced open still reads its own 12 bytes, dirty ones included, not the renamed file.
    EXPECT_TRUE(target->fcb->file->ReadAt(0, seen.data(), seen.size(), done, err));
    EXPECT_EQ(seen, "target+dirty");
    // The replaced open still describes itself, not whatever now holds its old name.
    FSP_FSCTL_FILE_INFO info{};
    EXPECT_EQ(fs.GetFileInfo(target, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.FileSize, 12u);
    EXPECT_EQ(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(ReadThrough(fs, u"\\b"), "renamed");
    // The replaced file was removed; Windows keeps the name of a removed file until its last
    // handle closes (its set-aside name, which listings leave out).
    EXPECT_EQ(TreeBesideAside().size(), 1u);
    // The new file is moved away and removed, and a folder is made under the old name, so the name
    // now holds an entry of another kind.
    ASSERT_EQ(RenamePath(fs, u"\\b", u"\\gone", false), STATUS_SUCCESS);
    ASSERT_TRUE(sys::RemoveFile(JoinPath(Root(), DiskName(u"gone"))));
    const std::u16string folder = MakeEncryptedFolder(Root(), u"b");
    // The deleted record still describes itself as a file, not the folder now under its old name.
    EXPECT_EQ(fs.GetFileInfo(target, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    fs.Close(target);  // a deleted record is not written over what holds its name now
    ASSERT_TRUE(sys::RemoveFolder(folder));
    // Each pass ends with an empty backing root, so the second pass starts from the same state as
    // the first.
    EXPECT_EQ(Tree().size(), 0u) << "nothing left aside once the replaced file is closed";
  }
}

TEST_F(VaultFsRenameTest, RenamingAFolderReKeysTheFilesOpenBelowIt) {
  VaultFsCore& fs = Encrypted();
  const std::u16string folder = MakeEncryptedFolder(Root(), u"d");
  const std::u16string sub = MakeEncryptedFolder(folder, u"sub");
  MakeEncryptedFile(sub, u"x", "old");
  MakeShell(folder, kLongFrom, 'F', "long");
  OpenFileCtx* x = OpenCtx(fs, u"\\d\\sub\\x");
  OpenFileCtx* longFile = OpenCtx(fs, u"\\d\\" + kLongFrom);
  ASSERT_TRUE(x && longFile);
  std::string err;
  // The file in the sub-folder gets data that is not flushed, which the renames must carry along.
  ASSERT_TRUE(x->fcb->file->WriteAt(0, "unflushed", 9, err)) << err;

  // Plain to plain, into a shell, shell to shell, out of a shell.
  for (const std::u16string& name : {std::u16string(u"e"), kLongTo, kLongFrom, std::u16string(u"f")}) {
    SCOPED_TRACE(ToUtf8(name).substr(0, 8));
    OpenFileCtx* dir = nullptr;
    // Exactly one of the folder's possible names exists at each turn, so one context is opened for
    // it.
    for (const std::u16string& old : {std::u16string(u"d"), std::u16string(u"e"), kLongTo, kLongFrom}) {
      if (sys::GetEntryInfo(JoinPath(Root(), DiskName(old)))) dir = OpenCtx(fs, u"\\" + old);
    }
    ASSERT_NE(dir, nullptr);
    ASSERT_EQ(Rename(fs, dir, u"\\" + name, false), STATUS_SUCCESS);
    fs.Close(dir);

    OpenFileCtx* again = OpenCtx(fs, u"\\" + name + u"\\sub\\x");
    OpenFileCtx* longAgain = OpenCtx(fs, u"\\" + name + u"\\" + kLongFrom);
    ASSERT_TRUE(again && longAgain);
    // The files open below the folder keep their records, found again under the folder's new path.
    EXPECT_EQ(again->fcb, x->fcb);  // one file object for the file, before and after
    EXPECT_EQ(longAgain->fcb, longFile->fcb);
    {
      // Two records in the table, one per open file; the opens made again share them.
      EXPECT_EQ(fs.OpenFiles().Count(), 2u);
      MutexLock guard(fs.OpenFiles().Lock());
      // Each record is re-keyed to the backing path its file now has under the renamed folder.
      EXPECT_EQ(x->fcb->path, again->backingPath);
      EXPECT_EQ(longFile->fcb->path, longAgain->backingPath);
    }
    fs.Close(again);
    fs.Close(longAgain);
  }
  fs.Close(x);
  fs.Close(longFile);
  EXPECT_EQ(TableSize(), 0u);
  // After the last close, the unflushed data reaches the disk at the file's final place.
  EXPECT_EQ(ReadThrough(fs, u"\\f\\sub\\x"), "unflushed");
  EXPECT_EQ(ReadThrough(fs, u"\\f\\" + kLongFrom), "long");
}

// An open of either name racing renames back and forth never builds a second file object.
TEST_F(VaultFsRenameTest, OpensRacingRenamesShareOneFileObject) {
  VaultFsCore& fs = Encrypted();
  MakeEncryptedFile(Root(), u"a", "data");
  // The counters are static so the hook's lambda reaches them without captures; they are reset
  // because statics outlive a single run.
  static std::atomic<int> alive{0};
  static std::atomic<int> most{0};
  alive = 0;
  most = 0;
  FileFcb::lifeHook = [](const FileFcb&, int delta) {
    const int now = alive += delta;
    int seen = most.load();
    // Raises `most` to `now` unless another thread has set it higher; on failure
    // compare_exchange_weak reloads `seen`, and the loop tries again.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  };
  std::atomic<bool> stop{false};
  // The opener opens and closes both names until told to stop, so its opens land before, during
  // and after renames.
  std::thread opener(
      [&] { DriverCalls(fs).OpenAndCloseUntil(stop, {u"\\a", u"\\b"}, FILE_READ_DATA); });
  // The holder keeps a record alive throughout; 1000 renames alternate between "b" (even turns)
  // and "a".
  OpenFileCtx* holder = OpenCtx(fs, u"\\a");
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(Rename(fs, holder, i % 2 == 0 ? u"\\b" : u"\\a", false), STATUS_SUCCESS);
  }
  stop = true;
  opener.join();
  fs.Close(holder);
  // The hook is cleared before the checks, so later tests count nothing.
  FileFcb::lifeHook = nullptr;
  // At most one record ever lived at once, and none is left after every open closes.
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(alive.load(), 0);
}

// Operations on the context being renamed, from other threads, see its old or its new paths,
// never a half-written one.
TEST_F(VaultFsRenameTest, OperationsOnTheRenamedContextSeeWholePaths) {
  VaultFsCore& fs = Encrypted();
  const std::u16string folder = MakeEncryptedFolder(Root(), u"d");
  MakeEncryptedFile(folder, u"x", "x");
  OpenFileCtx* ctx = OpenCtx(fs, u"\\d");
  ASSERT_NE(ctx, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::thread reader([&] {
    while (!stop) {
      FSP_FSCTL_FILE_INFO info{};
      const NTSTATUS got = fs.GetFileInfo(ctx, &info);
      // While the folder moves, its information is found or not found, nothing else.
      if (got != STATUS_SUCCESS && got != STATUS_OBJECT_NAME_NOT_FOUND) ++unexpected;
      const NTSTATUS canDelete = fs.CanDelete(ctx, nullptr);
      // The folder holds "x", so a delete is refused as not empty; success is also accepted.
      if (canDelete != STATUS_DIRECTORY_NOT_EMPTY && canDelete != STATUS_SUCCESS) ++unexpected;
    }
  });
  // kLongTo has no leading backslash, so one is added when it is used.
  const std::u16string names[] = {u"\\e", kLongTo, u"\\d"};
  // 300 renames, a multiple of 3, end the cycle back at \d, which the final read relies on.
  for (int i = 0; i < 300; ++i) {
    const std::u16string& to = names[i % 3];
    ASSERT_EQ(Rename(fs, ctx, to[0] == u'\\' ? to : u"\\" + to, false), STATUS_SUCCESS);
  }
  stop = true;
  reader.join();
  fs.Close(ctx);
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_EQ(ReadThrough(fs, u"\\d\\x"), "x");
}

// The save of an editor, thousands of times: the files each save replaced leave the syncer, so
// that a stop has only the last one to sync.
TEST_F(VaultFsRenameTest, ReplacedFilesLeaveTheSyncersQueue) {
  for (VaultFsCore* fs : {&Encrypted(), &Passthrough()}) {
    SCOPED_TRACE(fs == &Encrypted() ? "encrypted" : "passthrough");
    DriverCalls calls(*fs);
    // Each save makes "doc.tmp", writes it, closes it and renames it over "doc" with replace, so
    // the previous "doc" is replaced every time.
    for (int save = 0; save < 500; ++save) {
      OpenFileCtx* tmp = calls.MustCreate(u"\\doc.tmp");
      ASSERT_NE(tmp, nullptr);
      ASSERT_EQ(calls.Write(tmp, 0, "version " + std::to_string(save)), STATUS_SUCCESS);
      calls.Close(tmp);
      ASSERT_EQ(RenamePath(*fs, u"\\doc.tmp", u"\\doc", true), STATUS_SUCCESS);
    }
    OpenFileCtx* doc = calls.MustOpen(u"\\doc");
    ASSERT_NE(doc, nullptr);
    // The last save's content is the one kept.
    EXPECT_EQ(calls.Read(doc, 0, 100), "version 499");
    const std::u16string backing = doc->backingPath;
    calls.Close(doc);
    // The replaced files must have left the syncer's queue, so at most the last save's file waits
    // there.
    EXPECT_LE(fs->SyncsWaitingFor(backing), 1u) << "the last save's file at most";
  }
}

}  // namespace
}  // namespace tsn::test
