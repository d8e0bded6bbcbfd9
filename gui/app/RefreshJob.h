// The refresh job of the task queue: who is logged in (from the stored token, checked with the
// service) and the account's vault list. Runs on the worker; touches nothing but its own
// service clients.
#pragma once

#include <string>

#include "gui/app/TaskQueue.h"

namespace tsn {

// A result of kind 3, always ok: logged out (no message) without a token the service accepts;
// logged in with the user's fields and the vault rows in the service's order, or with no rows
// and "查询保险库失败：" + the reason when the list fails.
TaskQueue::TaskResult RunRefreshJob(const std::string& apiBase);

}  // namespace tsn
