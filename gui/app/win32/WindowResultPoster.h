// The task queue's delivery in the tray program: each result is posted to a window of the UI
// thread as a message whose lParam is the heap record (wParam 0); the window's owner deletes it
// after handling. A record whose message cannot be posted (the window is gone) is deleted here.
#pragma once

#include <windows.h>

#include "gui/app/TaskQueue.h"

namespace tsn {

TaskQueue::ResultPoster WindowResultPoster(HWND target, UINT message);

}  // namespace tsn
