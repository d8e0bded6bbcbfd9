// Posting heap records to a window of the UI thread: the record is kept in a registry of posted
// records and the message's lParam names it (wParam 0); the receiver takes it back from the
// registry, which refuses any lParam it does not hold. A record whose message cannot be posted
// (the window is gone) is freed at once.
#pragma once

#include <windows.h>

#include <memory>
#include <utility>

#include "gui/toolkit/PostedRecords.h"
#include "gui/app/TaskQueue.h"

namespace tsn {

template <class T>
bool PostToWindow(HWND target, UINT message, PostedRecords<T>& records,
                  std::unique_ptr<T> record) {
  return records.Post(std::move(record), [&](intptr_t key) {
    return ::PostMessageW(target, message, 0, static_cast<LPARAM>(key)) != FALSE;
  });
}

// The task queue's delivery: each result posted to `target` with `message` through `records`.
TaskQueue::ResultPoster WindowResultPoster(
    HWND target, UINT message, std::shared_ptr<PostedRecords<TaskQueue::TaskResult>> records);

}  // namespace tsn
