// A folder listed in pages while entries change between them: every entry left alone is listed
// once, in the order of names ignoring case, and the listing ends with its end entry, in both
// modes; the folder is listed once for all the pages of one open.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/format/DamageReport.h"
#include "core/fs/VaultFsCore.h"
#include "platform/TextCompare.h"
#include "platform/Utf.h"
#include "tests/core/fs/VaultFsDriverCalls.h"
#include "tests/core/fs/VaultFsFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

// Pages of about four entries of the names below.
constexpr ULONG kSmallPage = 4 * 120;

class VaultFsListingPagesTest : public VaultFsFixture {
 protected:
  struct Mode {
    const char* name;
    VaultFsCore* fs;
  };
  std::vector<Mode> Modes() { return {{"encrypted", &Encrypted()}, {"passthrough", &Passthrough()}}; }

  // "e00" to "e<count-1>", every third one in capitals, made through the operations.
  static std::vector<std::u16string> MakeEntries(DriverCalls& calls, int count) {
    std::vector<std::u16string> names;
    for (int i = 0; i < count; ++i) {
      // Names are zero-padded to two digits so that their folded order matches their numeric
      // order: i = 0 gives "E00", 1 gives "e01", 12 gives "E12".
      std::u16string name = ToUtf16((i % 3 == 0 ? "E" : "e") + std::string(i < 10 ? "0" : "") +
                                    std::to_string(i));
      // A failed create is left to MustCreate to report; the name is still returned so the
      // expected list keeps its length.
      OpenFileCtx* ctx = calls.MustCreate(u"\\" + name);
      if (ctx != nullptr) calls.Close(ctx);
      names.push_back(name);
    }
    return names;
  }

  // If the open fails, its status is returned untouched, so a failed rename tells whether the
  // source could not be opened or could not be moved.
  static NTSTATUS RenamePath(VaultFsCore& fs, const std::u16string& from, const std::u16string& to) {
    DriverCalls calls(fs);
    OpenFileCtx* ctx = nullptr;
    const NTSTATUS opened = calls.Open(from, &ctx, FILE_DELETE_ACCESS);
    if (opened != STATUS_SUCCESS) return opened;
    std::u16string source = from;
    std::u16string target = to;
    const NTSTATUS status = fs.Rename(ctx, source.data(), target.data(), 0);
    calls.Close(ctx);
    return status;
  }

  // A strict order: names equal ignoring case fall back to raw unit order, and equal names compare
  // false, so a name listed twice in a row fails the order check.
  static bool InOrder(const std::u16string& a, const std::u16string& b) {
    const std::u16string foldA = sys::FoldCase(a);
    const std::u16string foldB = sys::FoldCase(b);
    return foldA != foldB ? foldA < foldB : a < b;
  }
};

TEST_F(VaultFsListingPagesTest, EntriesChangedBetweenPagesLoseNoOtherEntry) {
  // What happens before each page but the first, given that page's marker; the names touched.
  using Change = std::function<void(VaultFsCore&, const std::u16string& marker,
                                    std::set<std::u16string>& touched)>;
  const struct {
    const char* what;
    Change change;
  } cases[] = {
      {"the marker deleted (a delete of all as it lists)",
       [](VaultFsCore& fs, const std::u16string& marker, std::set<std::u16string>& touched) {
         EXPECT_EQ(DriverCalls(fs).Delete(u"\\" + marker), STATUS_SUCCESS);
         touched.insert(marker);
       }},
      {"the marker renamed to a name after every other",
       [](VaultFsCore& fs, const std::u16string& marker, std::set<std::u16string>& touched) {
         EXPECT_EQ(RenamePath(fs, u"\\" + marker, u"\\z" + marker), STATUS_SUCCESS);
         // Both the old and the new name are touched: neither is required to show exactly once.
         touched.insert({marker, u"z" + marker});
       }},
      {"an entry before the marker deleted",
       [](VaultFsCore& fs, const std::u16string& marker, std::set<std::u16string>& touched) {
         const std::u16string before = u"E00";
         // set::insert reports true only the first time, so E00 is deleted on the first change and
         // later pages leave it alone.
         if (touched.insert(before).second) {
           EXPECT_EQ(DriverCalls(fs).Delete(u"\\" + before), STATUS_SUCCESS);
         }
         (void)marker;
       }},
      {"entries after the marker deleted and made",
       [](VaultFsCore& fs, const std::u16string& marker, std::set<std::u16string>& touched) {
         // The counter is static, so it is shared by every page, case and mode, and each made name
         // is new. For example, marker "e07" with the counter at 0 gives "e07-new0", which sorts
         // just after its marker.
         static std::atomic<int> made{0};
         const std::u16string fresh = marker + u"-new" + ToUtf16(std::to_string(made++));
         DriverCalls calls(fs);
         OpenFileCtx* ctx = calls.MustCreate(u"\\" + fresh);
         if (ctx != nullptr) calls.Close(ctx);
         touched.insert(fresh);
         const std::u16string later = u"e29";
         // e29 goes once, and not while it is itself the marker, which is a case already covered
         // above.
         if (marker != later && touched.insert(later).second) {
           EXPECT_EQ(calls.Delete(u"\\" + later), STATUS_SUCCESS);
         }
       }},
  };
  for (const Mode& mode : Modes()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(mode.name) + ": " + c.what);
      TempDir fresh;
      // Each case gets a fresh vault in its own temporary folder, so no earlier case's changes
      // show here; the mode only picks the passthrough flag.
      VaultFsCore fs(VaultOptions{fresh.Path(), mode.fs == &Passthrough(), 1ull << 30, u"V"},
                     kMasterKey);
      DriverCalls calls(fs);
      const std::vector<std::u16string> names = MakeEntries(calls, 30);
      std::set<std::u16string> touched;
      // Starts at 1 because the change callback runs before each page but the first.
      int pages = 1;
      const std::vector<std::u16string> listed =
          calls.ListNames(u"\\", kSmallPage, [&](const std::u16string& marker) {
            ++pages;
            c.change(fs, marker, touched);
          });
      std::map<std::u16string, int> times;
      for (const std::u16string& name : listed) ++times[name];
      for (const std::u16string& name : names) {
        // Only untouched names must appear exactly once; touched ones may be missing or present.
        if (!touched.contains(name)) {
          EXPECT_EQ(times[name], 1) << ToUtf8(name);
        }
      }
      for (size_t i = 1; i < listed.size(); ++i) {
        EXPECT_TRUE(InOrder(listed[i - 1], listed[i]))
            << ToUtf8(listed[i - 1]) << " before " << ToUtf8(listed[i]);
      }
      // Thirty entries at about four per page give roughly eight pages, so at least five are
      // expected even after the deletions.
      EXPECT_GE(pages, 5);
    }
  }
}

TEST_F(VaultFsListingPagesTest, AllThePagesOfOneOpenComeFromOneListing) {
  for (const bool passthrough : {false, true}) {
    SCOPED_TRACE(passthrough ? "passthrough" : "encrypted");
    TempDir fresh;
    ListingCountingFs fs(VaultOptions{fresh.Path(), passthrough, 1ull << 30, u"V"}, kMasterKey);
    DriverCalls calls(fs);
    const std::vector<std::u16string> names = MakeEntries(calls, 60);
    int pages = 0;
    const std::vector<std::u16string> listed =
        calls.ListNames(u"\\", kSmallPage, [&](const std::u16string&) { ++pages; });
    EXPECT_EQ(listed.size(), names.size());
    // Sixty entries in pages of about four: the callback, run between pages, fires at least ten
    // times.
    EXPECT_GE(pages, 10);
    // The counting file system shows that every page came from a single listing of the folder.
    EXPECT_EQ(fs.listings.load(), 1);
    // A new open (or a listing from the start again) lists the folder anew.
    calls.ListNames(u"\\", kSmallPage);
    EXPECT_EQ(fs.listings.load(), 2);
  }
}

// The damage reports collected by Tell while it is installed as the sink.
std::vector<std::string> told;
void Tell(const std::string& line) { told.push_back(line); }

TEST_F(VaultFsListingPagesTest, NamesLongerThanTheVolumeTakesAreNeverListedAndToldOnce) {
  // 255 UTF-16 units list, 256 do not; both are stored in shells.
  MakeShell(Root(), std::u16string(255, u'a'), 'F', "n");
  const std::u16string overlong = MakeShell(Root(), std::u16string(256, u'b'), 'F', "n");
  MakeEncryptedFile(Root(), u"short", "s");
  told.clear();
  // The former sink is kept and restored once the listings are done, so later tests report as
  // before.
  const DamageSink former = SetDamageSink(Tell);
  DriverCalls calls(Encrypted());
  // Four listings in all, two in whole pages and two in small ones, yet the overlong name must be
  // reported only once.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(calls.ListNames(u"\\"),
              (std::vector<std::u16string>{std::u16string(255, u'a'), u"short"}));
    // In small pages a page boundary falls on the longest name, which is the next marker.
    EXPECT_EQ(calls.ListNames(u"\\", 700),
              (std::vector<std::u16string>{std::u16string(255, u'a'), u"short"}));
  }
  SetDamageSink(former);
  ASSERT_EQ(told.size(), 1u);
  // The one report names the overlong shell's path.
  EXPECT_NE(told[0].find(ToUtf8(overlong)), std::string::npos) << told[0];
}

}  // namespace
}  // namespace tsn::test
