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

}  // namespace

struct InterruptWatch::Impl {
  std::function<void()> onInterrupt;
  std::function<void()> onEnding;
  std::thread watcher;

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

InterruptWatch::InterruptWatch() = default;

InterruptWatch::~InterruptWatch() { Stop(); }

bool InterruptWatch::Start(std::function<void()> onInterrupt, std::function<void()> onEnding) {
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
  g_ending = false;
  g_changed.notify_all();  // a handler of an ending waits for this
}

}  // namespace tsn::sys
