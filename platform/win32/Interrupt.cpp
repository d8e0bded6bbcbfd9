#include "platform/Interrupt.h"

#include <windows.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tsn::sys {
namespace {

// State shared with the control handler, which the system calls on a thread of its own.
std::mutex g_mutex;
std::condition_variable g_changed;
bool g_active = false;    // a watch is started and takes the presses
bool g_stopping = false;  // the watch is being stopped: its thread ends
int g_pending = 0;        // presses not yet handed to the watch's thread
bool g_ending = false;    // the console is closing (or the session ending): not yet handed over
bool g_endingTaken = false;  // the watch takes an ending (it has a function for it)

bool IsEnding(DWORD type) {
  return type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI OnControlEvent(DWORD type) {
  std::unique_lock<std::mutex> lock(g_mutex);
  if (!g_active || g_stopping) return FALSE;
  if (IsEnding(type)) {
    if (!g_endingTaken) return FALSE;
    g_ending = true;
    g_changed.notify_all();
    // The process ends once this returns: not before the command has finished with the drive.
    g_changed.wait_for(lock, InterruptWatch::kEndingWait, [] { return g_stopping || !g_active; });
    return TRUE;
  }
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  ++g_pending;
  g_changed.notify_all();
  return TRUE;  // handled: the process goes on
}

// A process that loads user32 (this one does, through its libraries) gets no logoff or shutdown
// event from the console: the system sends WM_QUERYENDSESSION and WM_ENDSESSION to its top-level
// windows instead. So a watch with an ending function keeps a hidden top-level window on a
// thread of its own (a message-only window would get no such broadcast): the session's end is
// handled there as the console's close is, and WM_ENDSESSION returns only once the watch is
// stopped or kEndingWait has passed, within the time the system gives.
constexpr wchar_t kEndingClass[] = L"TessarineSessionEnd";

LRESULT CALLBACK EndingWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_QUERYENDSESSION:
      return TRUE;  // the drive is stopped at the end itself, not refused
    case WM_ENDSESSION:
      if (wParam != FALSE) {
        OnControlEvent((lParam & ENDSESSION_LOGOFF) != 0 ? CTRL_LOGOFF_EVENT : CTRL_SHUTDOWN_EVENT);
      }
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, msg, wParam, lParam);
  }
}

// The hidden window and its thread.
class EndingWindow {
 public:
  ~EndingWindow() { Stop(); }

  // False when the window cannot be made (the session's end then goes unnoticed, as before).
  bool Start() {
    std::promise<HWND> made;
    std::future<HWND> madeWindow = made.get_future();
    try {
      thread_ = std::thread([promise = std::move(made)]() mutable { Run(promise); });
    } catch (const std::system_error&) {
      return false;
    }
    window_ = madeWindow.get();
    if (window_ == nullptr) {
      thread_.join();
      return false;
    }
    return true;
  }

  void Stop() {
    if (!thread_.joinable()) return;
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
    window_ = nullptr;
  }

  HWND Window() const { return window_; }

 private:
  static void Run(std::promise<HWND>& made) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = EndingWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kEndingClass;
    // Registered once per process; a second watch finds it there.
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      made.set_value(nullptr);
      return;
    }
    // Top-level (no parent, not HWND_MESSAGE) and never shown.
    const HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kEndingClass, L"", WS_POPUP, 0, 0, 0, 0,
                                        nullptr, nullptr, instance, nullptr);
    made.set_value(window);
    if (window == nullptr) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }

  std::thread thread_;
  HWND window_ = nullptr;
};

HWND g_endingWindow = nullptr;  // under g_mutex: the window of the started watch, if any

}  // namespace

struct InterruptWatch::Impl {
  std::function<void()> onInterrupt;
  std::function<void()> onEnding;
  std::thread watcher;
  EndingWindow endingWindow;

  void Watch() {
    std::unique_lock<std::mutex> lock(g_mutex);
    for (;;) {
      g_changed.wait(lock, [] { return g_stopping || g_pending > 0 || g_ending; });
      if (g_stopping) return;
      if (g_ending) {
        g_ending = false;
        g_pending = 0;
        lock.unlock();
        onEnding();
        lock.lock();
        continue;
      }
      --g_pending;
      lock.unlock();
      onInterrupt();
      lock.lock();
    }
  }
};

bool InterruptWatch::DeliverControlEvent(unsigned long type) {
  return OnControlEvent(static_cast<DWORD>(type)) != FALSE;
}

void* InterruptWatch::SessionEndWindow() {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_endingWindow;
}

InterruptWatch::InterruptWatch() = default;

InterruptWatch::~InterruptWatch() { Stop(); }

// A closed pipe fails the write on Windows: there is nothing to change.
void KeepRunningWhenOutputCloses() {}

// Windows has no hang-up of a terminal: a closing console is an ending.
bool InterruptWatch::Start(std::function<void()> onInterrupt, std::function<void()> onEnding,
                           std::function<void()>) {
  if (impl_ || !onInterrupt) return false;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_active) return false;  // another watch holds the keys
    g_active = true;
    g_stopping = false;
    g_pending = 0;
    g_ending = false;
    g_endingTaken = static_cast<bool>(onEnding);
  }
  auto impl = std::make_unique<Impl>();
  impl->onInterrupt = std::move(onInterrupt);
  impl->onEnding = std::move(onEnding);
  try {
    impl->watcher = std::thread([w = impl.get()] { w->Watch(); });
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_active = false;
    return false;
  }
  impl_ = std::move(impl);
  if (!SetConsoleCtrlHandler(OnControlEvent, TRUE)) {
    Stop();
    return false;
  }
  if (impl_->onEnding && impl_->endingWindow.Start()) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_endingWindow = impl_->endingWindow.Window();
  }
  return true;
}

void InterruptWatch::Stop() {
  if (!impl_) return;
  SetConsoleCtrlHandler(OnControlEvent, FALSE);
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_stopping = true;
    g_changed.notify_all();
  }
  impl_->watcher.join();
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_endingWindow = nullptr;
  }
  // A WM_ENDSESSION in progress waits for g_stopping, set above: the window's thread ends.
  impl_->endingWindow.Stop();
  impl_.reset();
  std::lock_guard<std::mutex> guard(g_mutex);
  g_active = false;
  g_pending = 0;
  g_ending = false;
  g_changed.notify_all();  // a handler of an ending waits for this
}

}  // namespace tsn::sys
