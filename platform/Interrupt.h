// Stopping a long-running command from the keyboard. While an InterruptWatch is started, Ctrl+C
// and Ctrl+Break no longer end the process: each press calls the watch's function on the watch's
// own thread. Windows: console control events CTRL_C_EVENT and CTRL_BREAK_EVENT
// (SetConsoleCtrlHandler); close, logoff and shutdown keep their usual effect. POSIX: SIGINT
// and SIGQUIT (the terminal's Ctrl+C and Ctrl+\), SIGTERM and SIGHUP (kill, timeout, a closed
// terminal), through a self-pipe; other signals keep theirs.
// One watch at a time per process.
#pragma once

#include <functional>
#include <memory>

namespace tsn::sys {

class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();  // Stop()
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Installs the handling and starts the thread that calls `onInterrupt`, once per key press,
  // one call at a time. False when it cannot (the keys then keep their default effect).
  bool Start(std::function<void()> onInterrupt);

  // Puts the previous handling back and joins the thread: once it returns, no call of the
  // function is running and none starts. Presses not yet handled are dropped. Safe to repeat.
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tsn::sys
