// Rewriting the legacy (version 1) files of a backing folder as version-2 files in place, under
// the same master key: a scan that collects the candidates, then one rewrite per candidate
// through "<file>.v2tmp" and an atomic replace. Progress goes to a callback that can cancel.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tsn {

struct MigrateProgress {
  int phase = 1;                // 1 scanning, 2 migrating
  int scanned = 0;              // files examined by the scan so far (folders not counted)
  int total = 0;                // candidates found so far; in phase 2 the number of candidates
  int done = 0;                 // candidates handled in phase 2
  int migrated = 0;             // candidates rewritten
  int failed = 0;               // candidates whose rewrite failed
  std::u16string currentFile;   // the file last examined (1) or the candidate being handled (2)
  int lastStatus = 0;           // outcome of currentFile in phase 2: 0 none, 1 migrated, 2 failed
  std::string lastError;        // error text of currentFile when lastStatus is 2
};

struct MigrateSummary {
  int scanned = 0;
  int candidates = 0;
  int processed = 0;  // candidates handled
  int migrated = 0;
  int failed = 0;
  bool cancelled = false;
  // Set when the run was refused before the scan (the folder is mounted or being migrated, or
  // cannot be locked); every count is then zero.
  std::string error;
};

// Called synchronously on the migrating thread; false cancels. An empty function is never
// called.
using MigrateProgressFn = std::function<bool(const MigrateProgress&)>;

// Migrates every version-1 file under `dir`, holding the folder's lock for the whole run.
// Symbolic links and junctions are never followed; only regular files are examined.
MigrateSummary MigrateVaultDir(const std::u16string& dir, const uint8_t (&masterKey)[32],
                               const MigrateProgressFn& callback);

// Result codes of MigrateLegacyFile.
enum MigrateFileResult : int {
  kMigrateRewritten = 0,
  kMigrateNotLegacy = 1,  // not a version-1 file, left untouched
  kMigrateFailed = 2,     // `err` says why; the file is untouched
};

// Rewrites one version-1 vault file as a version-2 file with 1 MiB chunks.
int MigrateLegacyFile(const std::u16string& path, const uint8_t (&masterKey)[32],
                      std::string& err);

}  // namespace tsn
