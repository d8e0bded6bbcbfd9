// The migration dialogs of the tray program: the setup dialog, where the user picks a vault
// and the backing directory whose legacy files are to be migrated, and the progress dialog
// that shows the migration job's records. Both run on the UI thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/dialogs/MigrateRecords.h"
#include "gui/toolkit/PostedRecords.h"
#include "gui/windows/UiVaultRow.h"
#include "gui/windows/win32/FolderPicker.h"

namespace tsn {

// Shows the setup dialog over `owner`. `backingDirFor` gives a vault's backing directory; it
// fills the directory field for the first row when the dialog opens and for every row the user
// selects. The start button stays disabled for the mounted vault and for an empty directory.
// True exactly when the start button was pressed: `out` is then filled (and `out.ok` true);
// otherwise `out` is untouched.
bool ShowMigrateSetupDialog(HWND owner, const std::vector<UiVaultRow>& rows,
                            const std::string& mountedVaultId,
                            const std::function<std::u16string(const std::string&)>& backingDirFor,
                            MigrateSetupResult& out);

// Shows the progress dialog over `owner` with the caption `title`. `start` (may be empty) is
// called once from the dialog's initialisation with the dialog's window, the target of the
// job's kMigrateProgressMessage records, each posted through `records` (this run's own
// registry, shared with the job; never null): the dialog shows only records it takes back from
// there. The user's cancel request sets `cancel` (shared with the job; may be empty); the
// dialog returns only when the user closes it after the job's final record.
void ShowMigrateProgressDialog(HWND owner, const std::u16string& title,
                               std::shared_ptr<std::atomic<bool>> cancel,
                               std::shared_ptr<PostedRecords<MigrateProgMsg>> records,
                               const std::function<void(HWND)>& start);

// How the setup dialog asks for a folder (default: the system's folder browser). Tests put a
// stand-in here; null restores the default.
void SetPickFolderForTest(PickFolderFn pick);

}  // namespace tsn
