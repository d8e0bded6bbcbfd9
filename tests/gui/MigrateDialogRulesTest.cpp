// The migration dialogs' rules: list entries, the start gate and its hint, and what the
// progress dialog shows for each kind of record.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "gui/dialogs/MigrateProgressView.h"
#include "gui/dialogs/MigrateSetupRules.h"
#include "platform/Utf.h"
#include "tests/gui/ProgressRecords.h"

namespace tsn {
namespace {

// The wrap-mode suffix is appended to the name as given. An empty name leaves the suffix alone.
TEST(MigrateSetupRules, EntryNamesTheWrapMode) {
  EXPECT_EQ(MigrateVaultLabel(u"工作", false), u"工作（托管）");
  EXPECT_EQ(MigrateVaultLabel(u"工作", true), u"工作（零知识）");
  EXPECT_EQ(MigrateVaultLabel(u"", true), u"（零知识）");
}

// Start needs a selected vault, a non-empty directory (blanks count as filled) and a selected id
// that differs from the mounted id. The ids are compared as whole strings, so a prefix does not
// match. The mounted hint appears only when the directory is filled, because an empty directory
// keeps the normal hint.
TEST(MigrateSetupRules, StartNeedsAVaultADirectoryAndNoMount) {
  const std::string mounted = "v-mounted";
  const std::string other = "v-other";
  const std::string prefix = "v-mount";  // same bytes as far as it goes
  struct Case {
    const char* name;
    const std::string* selected;
    std::u16string directory;
    bool enabled;
    const char16_t* hint;
  };
  const Case cases[] = {
      {"no selection", nullptr, u"C:\\v", false, kMigrateHintNormal},
      {"empty directory", &other, u"", false, kMigrateHintNormal},
      {"mounted, empty directory", &mounted, u"", false, kMigrateHintNormal},
      {"mounted", &mounted, u"C:\\v", false, kMigrateHintMounted},
      {"mounted, blanks", &mounted, u" ", false, kMigrateHintMounted},
      {"another vault", &other, u"C:\\v", true, kMigrateHintNormal},
      {"blanks count as filled", &other, u"  ", true, kMigrateHintNormal},
      {"prefix of the mounted id", &prefix, u"C:\\v", true, kMigrateHintNormal},
  };
  for (const Case& c : cases) {
    // The mounted id is passed as a string; the last check shows that an empty one means nothing
    // is mounted.
    const MigrateStartGate gate = MigrateSetupGate(c.selected, c.directory, mounted);
    EXPECT_EQ(gate.startEnabled, c.enabled) << c.name;
    EXPECT_EQ(std::u16string(gate.hint), c.hint) << c.name;
  }
  // Nothing mounted: every selected vault with a directory may start.
  EXPECT_TRUE(MigrateSetupGate(&mounted, u"C:\\v", "").startEnabled);
}

using test::MigrateRecord;

// MigrateRecord's arguments are phase, scanned, total, done, migrated and failed, as the expected
// texts show. Phase 1 leaves the bar untouched. Any other phase sets the bar's maximum to total
// and its position to done, with a total of zero or less giving a maximum of 1 so the bar keeps a
// range. Counts are printed ungrouped.
TEST(MigrateProgressView, RecordsSetLinesAndBar) {
  struct Case {
    const char* name;
    MigrateProgMsg msg;
    std::u16string status;
    std::optional<int> barMax;
    std::optional<int> barPos;
  };
  const Case cases[] = {
      {"scan leaves the bar alone", MigrateRecord(1, 7, 2, 0, 0, 0),
       u"扫描中：已枚举 7 个文件，命中 v1 候选 2", std::nullopt, std::nullopt},
      {"migration", MigrateRecord(2, 9, 4, 2, 1, 1), u"候选 4 / 已处理 2（已迁移 1，失败 1）", 4,
       2},
      {"no candidates", MigrateRecord(2, 3, 0, 0, 0, 0), u"候选 0 / 已处理 0（已迁移 0，失败 0）",
       1, 0},
      {"negative total", MigrateRecord(2, 0, -3, 0, 0, 0),
       u"候选 -3 / 已处理 0（已迁移 0，失败 0）", 1, 0},
      {"any phase but 1 counts", MigrateRecord(0, 0, 12, 10, 9, 1),
       u"候选 12 / 已处理 10（已迁移 9，失败 1）", 12, 10},
      {"large numbers are not grouped", MigrateRecord(1, 1234567, 1000, 0, 0, 0),
       u"扫描中：已枚举 1234567 个文件，命中 v1 候选 1000", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const ProgressShow show = MigrateProgressShow(c.msg);
    // Every record built by MigrateRecord carries the same current file, which the file line shows
    // unchanged.
    EXPECT_EQ(show.fileLine, u"C:\\v\\a\\b.bin") << c.name;
    // The status is also streamed as UTF-8 so a failure prints readable text.
    EXPECT_EQ(show.status, c.status) << c.name << ": " << ToUtf8(show.status);
    EXPECT_EQ(show.barMax, c.barMax) << c.name;
    EXPECT_EQ(show.barPos, c.barPos) << c.name;
  }
}

// The final record clears the file line, shows the summary as the status and picks a heading.
// Cancelled is checked first: it keeps the bar's range and sets the position to done. Phase 0
// means the run never began, which also keeps the range with the position at 0. Otherwise any
// failure gives the failures heading, and the bar is filled to total, or to 1/1 when total is
// zero.
TEST(MigrateProgressView, FinalRecordSaysHowTheRunEnded) {
  struct Case {
    const char* name;
    MigrateProgMsg msg;
    const char16_t* heading;
    std::optional<int> barMax;
    int barPos;
  };
  // Takes the record by value and marks it final with the given cancel flag and a fixed summary.
  const auto final = [](MigrateProgMsg m, bool cancelled) {
    m.finished = true;
    m.cancelled = cancelled;
    m.summary = u"总结";
    return m;
  };
  const Case cases[] = {
      {"all migrated: the bar is full", final(MigrateRecord(2, 9, 4, 4, 4, 0), false),
       kMigrateDoneHeading, 4, 4},
      {"no legacy files: full, not an empty bar", final(MigrateRecord(2, 5, 0, 0, 0, 0), false),
       kMigrateDoneHeading, 1, 1},
      {"some failed", final(MigrateRecord(2, 9, 4, 4, 3, 1), false),
       kMigrateDoneWithFailuresHeading, 4, 4},
      {"cancelled: the range is kept", final(MigrateRecord(2, 9, 4, 3, 2, 1), true),
       kMigrateCancelledHeading, std::nullopt, 3},
      {"no key: nothing was looked at", final(MigrateRecord(0, 0, 0, 0, 0, 0), false),
       kMigrateNotRunHeading, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const ProgressShow show = MigrateProgressShow(c.msg);
    EXPECT_EQ(show.fileLine, u"") << c.name;
    EXPECT_EQ(show.status, u"总结") << c.name;
    EXPECT_EQ(show.heading, std::u16string(c.heading)) << c.name;
    EXPECT_EQ(show.barMax, c.barMax) << c.name;
    EXPECT_EQ(show.barPos, c.barPos) << c.name;
  }
  // A progress record leaves the heading alone.
  EXPECT_EQ(MigrateProgressShow(MigrateRecord(2, 9, 4, 2, 1, 1)).heading, std::nullopt);
}

}  // namespace
}  // namespace tsn
