// The account jobs of the task queue: login, logout and refresh. Each runs on the worker, builds
// its own service clients from the service base address and touches nothing else; what it found
// reaches the UI thread in its result.
#pragma once

#include <optional>
#include <string>

#include "gui/app/AvatarImage.h"
#include "gui/app/TaskQueue.h"

namespace tsn {

// The device name a login announces when the computer's name cannot be read.
inline constexpr char16_t kUnknownDevice[] = u"unknown-pc";

// A result of kind 1. Logs in through the browser (blocking until the ticket is confirmed or
// has run out) as `computerName`, or kUnknownDevice when there is none, then validates the
// token. Ok only when both succeed: then logged in with the user's fields and avatar, the
// message "已登录：" + the name, and a refresh to follow. Otherwise "登录失败：" or
// "登录校验失败：" + the reason.
TaskQueue::TaskResult RunLoginJob(const std::string& apiBase,
                                  const std::optional<std::u16string>& computerName,
                                  const AvatarDecodeFn& decode);

// A result of kind 2, always ok with "已退出登录": the service is told (best effort), and the
// stored token is gone either way.
TaskQueue::TaskResult RunLogoutJob(const std::string& apiBase);

// A result of kind 3: ok and logged out (no message) without a token the service accepts;
// ok and logged in with the user's fields, avatar and the vault rows in the service's order; or,
// when the list fails, not ok, logged in, with no rows and "查询保险库失败：" + the reason.
TaskQueue::TaskResult RunRefreshJob(const std::string& apiBase, const AvatarDecodeFn& decode);

}  // namespace tsn
