// Progress records as the migration job and the download thread build them, for the tests of
// both progress dialogs.
#pragma once

#include <cstdint>
#include <string>

#include "gui/dialogs/MigrateRecords.h"
#include "gui/dialogs/UpdateRecords.h"

namespace tsn::test {

// Builds a mid-run migration record from the given counters. The current file defaults to a sample
// path.
inline MigrateProgMsg MigrateRecord(int phase, int scanned, int total, int done, int migrated,
                                    int failed, std::u16string file = u"C:\\v\\a\\b.bin") {
  MigrateProgMsg m;
  m.phase = phase;
  m.scanned = scanned;
  m.total = total;
  m.done = done;
  m.migrated = migrated;
  m.failed = failed;
  m.currentFile = std::move(file);
  return m;
}

inline MigrateProgMsg MigrateFinal(int done, std::u16string summary) {
  // The final record reuses phase 2 with fixed scan counts (9 scanned, 4 total), migrated equal to
  // done and no failures. Only finished and summary are added.
  MigrateProgMsg m = MigrateRecord(2, 9, 4, done, done, 0);
  m.finished = true;
  m.summary = std::move(summary);
  return m;
}

// A download record in progress, carrying only the byte counts.
inline DownloadProgMsg DownloadRecord(uint64_t received, uint64_t total) {
  DownloadProgMsg m;
  m.received = received;
  m.total = total;
  return m;
}

// The closing download record carries only the outcome and its text; the byte counts are left at
// their defaults.
inline DownloadProgMsg DownloadFinal(bool ok, std::u16string text) {
  DownloadProgMsg m;
  m.finished = true;
  m.ok = ok;
  m.text = std::move(text);
  return m;
}

}  // namespace tsn::test
