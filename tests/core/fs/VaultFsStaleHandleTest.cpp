// A context opened without content access, whose entry (or a folder above it) is renamed through
// another context and whose old name is taken by a new file: everything done through the first
// context acts on the renamed entry, never on the new one, in both modes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/fs/VaultFsCore.h"
#include "platform/Utf.h"
#include "tests/core/fs/VaultFsDriverCalls.h"
#include "tests/core/fs/VaultFsFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"
#include "tests/support/Wine.h"

namespace tsn::test {
namespace {

class VaultFsStaleHandleTest : public VaultFsFixture {
 protected:
  void SetUp() override {
    // The skip comes before the base SetUp runs, so a skipped run builds no fixture state.
    if (test::RunningUnderWine()) GTEST_SKIP() << "rename of backing files: through the double on Wine";
    VaultFsFixture::SetUp();
  }

  // The source name is passed empty, so the core takes the entry from the context alone; the last
  // argument 0 asks for no replacement of an existing target.
  static NTSTATUS Rename(VaultFsCore& fs, OpenFileCtx* ctx, const std::u16string& to) {
    std::u16string from;
    // A copy is needed because the call takes a writable pointer and `to` is const.
    std::u16string target = to;
    return fs.Rename(ctx, from.data(), target.data(), 0);
  }

  // Creates the file, writes the data from offset 0 and closes it. ASSERT_NE only returns from
  // this helper, so a failed create is reported but the calling test goes on.
  static void Make(DriverCalls& calls, const std::u16string& path, const std::string& data) {
    OpenFileCtx* ctx = calls.MustCreate(path);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(calls.Write(ctx, 0, data), STATUS_SUCCESS);
    calls.Close(ctx);
  }

  // Returns "<gone>" when the path cannot be opened for reading, which is how the checks see a
  // removed entry. At most 100 bytes are read, more than any content written here ("old", "new
  // file").
  static std::string Content(DriverCalls& calls, const std::u16string& path) {
    OpenFileCtx* ctx = nullptr;
    if (calls.Open(path, &ctx, FILE_READ_DATA) != STATUS_SUCCESS) return "<gone>";
    const std::string data = calls.Read(ctx, 0, 100);
    calls.Close(ctx);
    return data;
  }
};

// Each mode, each move and each action meets the others once, 2 × 3 × 3 runs, every run on a fresh
// vault in its own TempDir so no run sees another's entries.
TEST_F(VaultFsStaleHandleTest, AHandleFollowsItsEntryPastARenameThroughAnother) {
  // What is done through the first handle, and where its effect must show.
  const struct {
    const char* what;
    // `act` runs through the stale context before it is closed; `check` runs after the close and
    // is given the path where the entry ended up.
    std::function<void(VaultFsCore&, OpenFileCtx*)> act;
    std::function<void(DriverCalls&, const std::u16string& renamed)> check;
  } actions[] = {
      {"delete on close",
       [](VaultFsCore& fs, OpenFileCtx* ctx) {
         std::u16string name;
         // The delete is asked for first and carried out by the cleanup with the delete flag; the
         // empty name again leaves the choice of entry to the context.
         EXPECT_EQ(fs.CanDelete(ctx, name.data()), STATUS_SUCCESS);
         fs.Cleanup(ctx, name.data(), FspCleanupDelete);
       },
       [](DriverCalls& calls, const std::u16string& renamed) {
         // The renamed entry is removed, so it no longer opens.
         EXPECT_EQ(Content(calls, renamed), "<gone>");
       }},
      {"rename",
       [](VaultFsCore& fs, OpenFileCtx* ctx) { EXPECT_EQ(Rename(fs, ctx, u"\\moved"), STATUS_SUCCESS); },
       [](DriverCalls& calls, const std::u16string& renamed) {
         // The rename through the stale context moves the renamed entry, content "old", to \moved,
         // and nothing is left at its renamed path.
         EXPECT_EQ(Content(calls, renamed), "<gone>");
         EXPECT_EQ(Content(calls, u"\\moved"), "old");
       }},
      {"times set",
       [](VaultFsCore& fs, OpenFileCtx* ctx) {
         FSP_FSCTL_FILE_INFO info{};
         // Only the last-write time is given; the zero times and attributes are the WinFsp form
         // for "leave unchanged". `info` comes back holding the entry after the change, so its
         // size of 3 is that of "old" and not of the 8-byte "new file".
         EXPECT_EQ(fs.SetBasicInfo(ctx, 0, 0, 0, 130000000000000000ull, 0, &info), STATUS_SUCCESS);
         EXPECT_EQ(info.FileSize, 3u) << "the renamed file's information";
       },
       [](DriverCalls& calls, const std::u16string& renamed) {
         OpenFileCtx* ctx = nullptr;
         // Reading attributes is enough access to ask for the entry's times.
         ASSERT_EQ(calls.Open(renamed, &ctx, FILE_READ_ATTRIBUTES), STATUS_SUCCESS);
         EXPECT_EQ(calls.Info(ctx).LastWriteTime, 130000000000000000ull);
         calls.Close(ctx);
       }},
  };
  // Where the entry is, and what moves: the file itself, or the folder above it.
  const struct {
    const char* what;
    std::u16string path;
    std::u16string renamedFrom;
    std::u16string renamedTo;
    std::u16string renamed;  // where the entry is then
  } moves[] = {
      {"the file", u"\\a", u"\\a", u"\\b", u"\\b"},
      {"a folder above", u"\\d\\a", u"\\d", u"\\e", u"\\e\\a"},
      {"the file into a long name", u"\\a", u"\\a", u"\\" + LongPlainName(u'x'),
       u"\\" + LongPlainName(u'x')},
  };
  // The 2 × 3 × 3 runs vary the mode, what moves and what is done through the stale context.
  for (const bool passthrough : {false, true}) {
    for (const auto& move : moves) {
      for (const auto& action : actions) {
        SCOPED_TRACE(std::string(passthrough ? "passthrough, " : "encrypted, ") + move.what + ", " +
                     action.what);
        TempDir root;
        // The vault takes the run's own folder, the mode, a total size of 1 << 30 and the label
        // "V".
        VaultFsCore fs(VaultOptions{root.Path(), passthrough, 1ull << 30, u"V"}, kMasterKey);
        DriverCalls calls(fs);
        // For the "folder above" move the parent \d has to exist before the file can be made in
        // it; the final argument asks Create for a folder.
        if (move.path.starts_with(u"\\d\\")) {
          OpenFileCtx* folder = nullptr;
          ASSERT_EQ(calls.Create(u"\\d", &folder, true), STATUS_SUCCESS);
          calls.Close(folder);
        }
        Make(calls, move.path, "old");
        OpenFileCtx* first = nullptr;
        // The first context gets only delete and write-attributes access, no content access, which
        // is the case the file is about.
        ASSERT_EQ(calls.Open(move.path, &first, FILE_DELETE_ACCESS | FILE_WRITE_ATTRIBUTES),
                  STATUS_SUCCESS);
        OpenFileCtx* second = nullptr;
        // The second context opens what moves, the file itself or the folder \d above it, and
        // renames it away.
        ASSERT_EQ(calls.Open(move.renamedFrom, &second, FILE_DELETE_ACCESS), STATUS_SUCCESS);
        ASSERT_EQ(Rename(fs, second, move.renamedTo), STATUS_SUCCESS);
        calls.Close(second);
        // The rename took \d with it, so \d is made again for the new file to go under the old
        // path.
        if (move.path.starts_with(u"\\d\\")) {
          OpenFileCtx* folder = nullptr;
          ASSERT_EQ(calls.Create(u"\\d", &folder, true), STATUS_SUCCESS);
          calls.Close(folder);
        }
        // The new file holds 8 bytes, against the renamed file's 3, so a size tells them apart.
        Make(calls, move.path, "new file");

        // Before any action, the stale context still reports the renamed file's 3 bytes, not the
        // new file's 8.
        EXPECT_EQ(calls.Info(first).FileSize, 3u) << "the handle describes the renamed file";
        action.act(fs, first);
        calls.Close(first);
        action.check(calls, move.renamed);
        EXPECT_EQ(Content(calls, move.path), "new file") << "the new file is left alone";
      }
    }
  }
}

}  // namespace
}  // namespace tsn::test
