// What a crash leaves beside the entries of a folder: a set-aside goes back to its free name when
// met and goes when its name is taken; it, a shell with neither record nor content and a stray
// record never keep a folder that lists empty from going, nor a name from being taken.
#include <gtest/gtest.h>

#include <string>

#include "core/fs/VaultFsCore.h"
#include "core/fs/shells/Layout.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/core/fs/VaultFsDriverCalls.h"
#include "tests/core/fs/VaultFsFixture.h"
#include "tests/support/TempDir.h"

namespace tsn::test {
namespace {

using sys::JoinPath;

constexpr char16_t kDigits[] = u"0123456789abcdef";

class VaultFsLeftoversTest : public VaultFsFixture {
 protected:
  // A long-name shell of `plain` in `parent` holding neither record nor content: an empty
  // folder, or one with an empty content file or a record being written.
  std::u16string MakeHollowShell(const std::u16string& parent, const std::u16string& plain,
                                 const char* holding) {
    const std::u16string shell = JoinPath(parent, DiskName(plain));
    EXPECT_TRUE(sys::CreateFolder(shell));
    if (std::string(holding) == "empty content") {
      EXPECT_TRUE(WriteFileBytes(ShellLayout::ContentOf(shell), ""));
    } else if (std::string(holding) == "a record being written") {
      EXPECT_TRUE(WriteFileBytes(ShellLayout::TempMetaOf(shell), "F"));
    }
    return shell;
  }

  // Lists the folder and tells what it holds on disk afterwards, by disk name.
  static size_t EntriesOnDisk(const std::u16string& folder) {
    std::optional<sys::FolderListing> listing = sys::FolderListing::Open(folder);
    size_t count = 0;
    sys::FolderEntry entry;
    while (listing && listing->Next(entry)) ++count;
    return count;
  }
};

TEST_F(VaultFsLeftoversTest, AFolderThatListsEmptyGoesWithWhatACrashLeftInIt) {
  const struct {
    const char* leftover;
    bool passthrough;
  } cases[] = {
      {"an older set-aside", false},
      {"an empty shell", false},
      {"a shell with an empty content file", false},
      {"a shell with a record being written", false},
      {"a stray record", false},
      {"a stray record being written", false},
      {"an older set-aside", true},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.leftover) + (c.passthrough ? ", passthrough" : ""));
    VaultFsCore& fs = c.passthrough ? Passthrough() : Encrypted();
    const std::u16string name = u"f" + ToUtf16(std::to_string(round++));
    const std::u16string folder =
        c.passthrough ? JoinPath(Root(), name) : MakeEncryptedFolder(Root(), name);
    if (c.passthrough) {
      ASSERT_TRUE(sys::CreateFolder(folder));
    }
    const std::string leftover = c.leftover;
    if (leftover == "an older set-aside") {
      ASSERT_TRUE(WriteFileBytes(JoinPath(folder, u".replaced-0123456789abcdef.tmp"), "old"));
    } else if (leftover == "an empty shell") {
      MakeHollowShell(folder, LongPlainName(u'e'), "nothing");
    } else if (leftover == "a shell with an empty content file") {
      MakeHollowShell(folder, LongPlainName(u'e'), "empty content");
    } else if (leftover == "a shell with a record being written") {
      MakeHollowShell(folder, LongPlainName(u'e'), "a record being written");
    } else if (leftover == "a stray record") {
      ASSERT_TRUE(WriteFileBytes(ShellLayout::MetaOf(folder), "Dxxxxxxxxxxxxxxxxxxxx"));
    } else {
      ASSERT_TRUE(WriteFileBytes(ShellLayout::TempMetaOf(folder), "D"));
    }
    DriverCalls calls(fs);
    EXPECT_TRUE(calls.ListInfo(u"\\" + name).empty());
    EXPECT_EQ(calls.Delete(u"\\" + name), STATUS_SUCCESS);
    EXPECT_FALSE(sys::GetEntryInfo(folder)) << "gone from the disk";
  }
}

TEST_F(VaultFsLeftoversTest, ASetAsideWhoseNameIsFreeGoesBackWhenMet) {
  for (VaultFsCore* fs : {&Encrypted(), &Passthrough()}) {
    const bool passthrough = fs == &Passthrough();
    SCOPED_TRACE(passthrough ? "passthrough" : "encrypted");
    const std::u16string name = passthrough ? u"p" : u"e";
    const std::u16string folder =
        passthrough ? JoinPath(Root(), name) : MakeEncryptedFolder(Root(), name);
    if (passthrough) {
      ASSERT_TRUE(sys::CreateFolder(folder));
    }
    // The document as a crash left it: set aside, its name empty.
    const std::u16string doc =
        passthrough ? JoinPath(folder, u"doc") : MakeEncryptedFile(folder, u"doc", "saved");
    if (passthrough) {
      ASSERT_TRUE(WriteFileBytes(doc, "saved"));
    }
    const std::u16string aside = JoinPath(
        folder, u".replaced-" + std::u16string(kDigits) + u"-" + sys::LastPathSegment(doc) + u".tmp");
    ASSERT_TRUE(sys::MoveEntry(doc, aside, 0));
    DriverCalls calls(*fs);
    calls.ListInfo(u"\\" + name);  // the listing meets it
    EXPECT_EQ(EntriesOnDisk(folder), 1u);
    OpenFileCtx* ctx = calls.MustOpen(u"\\" + name + u"\\doc");
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(calls.Read(ctx, 0, 100), "saved");
    calls.Close(ctx);
    // A removal of its folder meets it as well, and then finds the folder not empty.
    ASSERT_TRUE(sys::MoveEntry(doc, aside, 0));
    EXPECT_EQ(calls.Delete(u"\\" + name), STATUS_DIRECTORY_NOT_EMPTY);
    EXPECT_EQ(calls.ListInfo(u"\\" + name).size(), 1u);
  }
}

TEST_F(VaultFsLeftoversTest, AnEmptyShellUnderANameDoesNotKeepItFromBeingTaken) {
  VaultFsCore& fs = Encrypted();
  DriverCalls calls(fs);
  const std::u16string longName = LongPlainName(u'h');
  const struct {
    const char* form;
    bool folder;
    bool fromLong;
    bool replace;
  } cases[] = {
      {"a file wrapped", false, false, false},
      {"a folder wrapped", true, false, false},
      {"a file shell moved", false, true, false},
      {"a folder shell moved", true, true, false},
      {"a file shell moved, replacing", false, true, true},
      {"a folder shell moved, replacing", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    const std::u16string from = c.fromLong ? LongPlainName(u'k') : u"short";
    if (c.folder) {
      OpenFileCtx* made = nullptr;
      ASSERT_EQ(calls.Create(u"\\" + from, &made, true), STATUS_SUCCESS);
      calls.Close(made);
    } else {
      OpenFileCtx* made = calls.MustCreate(u"\\" + from);
      ASSERT_EQ(calls.Write(made, 0, "data"), STATUS_SUCCESS);
      calls.Close(made);
    }
    MakeHollowShell(Root(), longName, "empty content");
    OpenFileCtx* ctx = nullptr;
    ASSERT_EQ(calls.Open(u"\\" + from, &ctx, FILE_READ_ATTRIBUTES | FILE_DELETE_ACCESS),
              STATUS_SUCCESS);
    std::u16string oldPath = u"\\" + from;
    std::u16string newPath = u"\\" + longName;
    EXPECT_EQ(fs.Rename(ctx, oldPath.data(), newPath.data(), c.replace ? 1 : 0), STATUS_SUCCESS);
    calls.Close(ctx);
    EXPECT_EQ(calls.ListInfo(u"\\").count(longName), 1u);
    ASSERT_EQ(calls.Delete(newPath), STATUS_SUCCESS);
  }
  // A create of the name takes it too.
  for (const bool folder : {false, true}) {
    MakeHollowShell(Root(), longName, "nothing");
    OpenFileCtx* made = nullptr;
    ASSERT_EQ(calls.Create(u"\\" + longName, &made, folder), STATUS_SUCCESS);
    calls.Close(made);
    ASSERT_EQ(calls.Delete(u"\\" + longName), STATUS_SUCCESS);
  }
  EXPECT_TRUE(calls.ListInfo(u"\\").empty());
}

}  // namespace
}  // namespace tsn::test
