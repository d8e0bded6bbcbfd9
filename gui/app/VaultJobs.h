// The vault management jobs of the task queue: create a custody vault on the service, rename a
// vault, delete a vault. Each reads the stored login, talks to the service and returns its
// result; none touches a window, a lock or any backing folder.
#pragma once

#include <string>

#include "gui/app/TaskQueue.h"
#include "gui/windows/UiVaultRow.h"
#include "gui/windows/WizardHost.h"

namespace tsn {

// Busy texts and queue labels of the three operations.
inline constexpr char16_t kCreateBusy[] = u"创建保险库…";
inline constexpr char16_t kCreateLabel[] = u"创建保险库";
inline constexpr char16_t kRenameBusy[] = u"重命名…";
inline constexpr char16_t kRenameLabel[] = u"重命名";
inline constexpr char16_t kDeleteBusy[] = u"删除保险库…";
inline constexpr char16_t kDeleteLabel[] = u"删除保险库";

// Kind 5: on success the new identifier and the input's folder. The input's security password
// is wiped first.
TaskQueue::TaskResult RunCreateJob(const std::string& apiBase, WizardInput input);
// Kind 6, with the row's identifier.
TaskQueue::TaskResult RunRenameJob(const std::string& apiBase, const UiVaultRow& row,
                                   const std::u16string& newName);
// Kind 7, with the row's identifier.
TaskQueue::TaskResult RunDeleteJob(const std::string& apiBase, const UiVaultRow& row);

}  // namespace tsn
