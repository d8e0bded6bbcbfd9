#include "platform/Interrupt.h"

#include <windows.h>

#include <condition_variable>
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

BOOL WINAPI OnControlEvent(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;  // close, logoff, shutdown
  std::lock_guard<std::mutex> guard(g_mutex);
  if (!g_active || g_stopping) return FALSE;
  ++g_pending;
  g_changed.notify_all();
  return TRUE;  // handled: the process goes on
}

}  // namespace

struct InterruptWatch::Impl {
  std::function<void()> onInterrupt;
  std::thread watcher;

  void Watch() {
    std::unique_lock<std::mutex> lock(g_mutex);
    for (;;) {
      g_changed.wait(lock, [] { return g_stopping || g_pending > 0; });
      if (g_stopping) return;
      --g_pending;
      lock.unlock();
      onInterrupt();
      lock.lock();
    }
  }
};

InterruptWatch::InterruptWatch() = default;

InterruptWatch::~InterruptWatch() { Stop(); }

bool InterruptWatch::Start(std::function<void()> onInterrupt) {
  if (impl_ || !onInterrupt) return false;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_active) return false;  // another watch holds the keys
    g_active = true;
    g_stopping = false;
    g_pending = 0;
  }
  auto impl = std::make_unique<Impl>();
  impl->onInterrupt = std::move(onInterrupt);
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
  impl_.reset();
  std::lock_guard<std::mutex> guard(g_mutex);
  g_active = false;
  g_pending = 0;
}

}  // namespace tsn::sys
