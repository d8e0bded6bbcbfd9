/*
 * Wraps PostToWindow as the task queue's result poster, capturing the shared registry so it
 * outlives every queued result.
 */
#include "gui/app/win32/WindowResultPoster.h"

namespace tsn {

TaskQueue::ResultPoster WindowResultPoster(
    HWND target, UINT message, std::shared_ptr<PostedRecords<TaskQueue::TaskResult>> records) {
  return [target, message, records = std::move(records)](
             std::unique_ptr<TaskQueue::TaskResult> result) {
    PostToWindow(target, message, *records, std::move(result));
  };
}

}  // namespace tsn
