// The task queue delivering to a window, as the tray program uses it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gui/app/TaskQueue.h"
#include "gui/app/win32/WindowResultPoster.h"
#include "tests/support/win32/GuiHarness.h"

namespace tsn {
namespace {

constexpr UINT kResultMessage = WM_APP + 103;

TEST(TaskQueueWindow, ResultsArriveAsMessagesInOrder) {
  const HWND target = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(target, nullptr);
  auto records = std::make_shared<PostedRecords<TaskQueue::TaskResult>>();
  TaskQueue queue(WindowResultPoster(target, kResultMessage, records));
  for (int kind : {5, 6, 7}) {
    queue.Post(u"job", [kind](std::atomic<bool>&) {
      TaskQueue::TaskResult r;
      r.kind = kind;
      return r;
    });
  }
  // The results are taken straight from the thread's queue: a pump would hand them to the
  // window, whose procedure knows nothing of them.
  std::vector<std::unique_ptr<TaskQueue::TaskResult>> got;
  const ULONGLONG end = GetTickCount64() + test::gui::kWaitMs;
  while (got.size() < 3 && GetTickCount64() < end) {
    MSG msg;
    while (PeekMessageW(&msg, target, kResultMessage, kResultMessage, PM_REMOVE)) {
      EXPECT_EQ(msg.wParam, 0u);
      got.push_back(records->Take(msg.lParam));
      ASSERT_NE(got.back(), nullptr) << "each message names a record it holds";
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_POSTMESSAGE);
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(records->Outstanding(), 0u);
  EXPECT_EQ(got[0]->kind, 5);
  EXPECT_EQ(got[1]->kind, 6);
  EXPECT_EQ(got[2]->kind, 7);
  queue.Shutdown();
  DestroyWindow(target);
}

}  // namespace
}  // namespace tsn
