#include "platform/Interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tsn::sys {
namespace {

// Ctrl+C and Ctrl+\, and the requests to end that kill and timeout (SIGTERM) send: each ends
// the command the way a key press does. A closed terminal (SIGHUP) has a byte of its own: the
// shell and the kernel each send one, and neither is a second press.
constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr char kPressByte = 'i';
constexpr char kHangUpByte = 'h';
constexpr char kStopByte = 'q';

// One self-pipe for the whole process, made by the first watch and never closed: a handler that
// is still running on some thread after its watch has gone writes into this pipe and nowhere
// else. Stale bytes are drained by the next watch before it installs its handlers.
std::once_flag g_pipeOnce;
int g_pipe[2] = {-1, -1};
std::atomic<bool> g_watching{false};  // one watch at a time

void MakePipe() {
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
}

void OnSignal(int sig) {
  const int saved = errno;
  const char byte = sig == SIGHUP ? kHangUpByte : kPressByte;
  (void)!::write(g_pipe[1], &byte, 1);  // a full pipe drops the press: plenty are queued
  errno = saved;
}

void Drain() {
  char buf[64];
  while (::read(g_pipe[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace

struct InterruptWatch::Impl {
  std::function<void()> onInterrupt;
  std::function<void()> onHangUp;  // null: a hang-up is a press
  std::thread watcher;
  std::atomic<bool> stopping{false};
  struct sigaction previous[kSignalCount] = {};
  bool installed[kSignalCount] = {};

  void Watch() {
    for (;;) {
      pollfd p{g_pipe[0], POLLIN, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
      char buf[64];
      const ssize_t got = ::read(g_pipe[0], buf, sizeof buf);
      for (ssize_t i = 0; i < got; ++i) {
        if (buf[i] == kStopByte || stopping.load()) return;
        if (buf[i] == kHangUpByte && onHangUp) {
          onHangUp();
        } else {
          onInterrupt();
        }
      }
    }
  }

  void Restore() {
    for (int i = 0; i < kSignalCount; ++i) {
      if (installed[i]) ::sigaction(kSignals[i], &previous[i], nullptr);
      installed[i] = false;
    }
  }
};

InterruptWatch::InterruptWatch() = default;

InterruptWatch::~InterruptWatch() { Stop(); }

void KeepRunningWhenOutputCloses() { ::signal(SIGPIPE, SIG_IGN); }

// Nothing ends the process behind the watch's back (a closed terminal is a hang-up, SIGTERM a
// press), so `onEnding` is not needed.
bool InterruptWatch::Start(std::function<void()> onInterrupt, std::function<void()>,
                           std::function<void()> onHangUp) {
  if (impl_ || !onInterrupt) return false;
  std::call_once(g_pipeOnce, MakePipe);
  if (g_pipe[0] < 0 || g_watching.exchange(true)) return false;
  Drain();
  auto impl = std::make_unique<Impl>();
  impl->onInterrupt = std::move(onInterrupt);
  impl->onHangUp = std::move(onHangUp);
  try {
    impl->watcher = std::thread([w = impl.get()] { w->Watch(); });
  } catch (const std::system_error&) {
    g_watching = false;
    return false;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  bool all = true;
  for (int i = 0; i < kSignalCount; ++i) {
    // An ignored signal was meant to be (nohup, a service manager): it stays ignored.
    struct sigaction current {};
    if (::sigaction(kSignals[i], nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    impl->installed[i] = ::sigaction(kSignals[i], &action, &impl->previous[i]) == 0;
    all = all && impl->installed[i];
  }
  impl_ = std::move(impl);
  if (!all) {
    Stop();
    return false;
  }
  return true;
}

bool InterruptWatch::DeliverControlEvent(unsigned long) { return false; }

void* InterruptWatch::SessionEndWindow() { return nullptr; }

void InterruptWatch::Stop() {
  if (!impl_) return;
  impl_->Restore();
  impl_->stopping = true;
  const char byte = kStopByte;
  ssize_t wrote = 0;
  do {
    wrote = ::write(g_pipe[1], &byte, 1);
  } while (wrote < 0 && errno == EINTR);
  // A full pipe cannot take the stop byte, but then the watcher has bytes to read and sees the
  // stopping flag after the one call it may be making.
  impl_->watcher.join();
  impl_.reset();
  g_watching = false;
}

}  // namespace tsn::sys
