#include "gui/app/win32/WindowResultPoster.h"

namespace tsn {

TaskQueue::ResultPoster WindowResultPoster(HWND target, UINT message) {
  return [target, message](std::unique_ptr<TaskQueue::TaskResult> result) {
    if (::PostMessageW(target, message, 0, reinterpret_cast<LPARAM>(result.get()))) {
      result.release();  // the receiver owns it now
    }
  };
}

}  // namespace tsn
