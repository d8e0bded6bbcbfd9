// Stopping a long-running command from the keyboard. While an InterruptWatch is started, Ctrl+C
// and Ctrl+Break no longer end the process: each press calls the watch's function on the watch's
// own thread. Windows: console control events CTRL_C_EVENT and CTRL_BREAK_EVENT
// (SetConsoleCtrlHandler); close, logoff and shutdown (CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT,
// CTRL_SHUTDOWN_EVENT), after which the system ends the process as soon as the handler returns
// or a few seconds have passed, call the watch's ending function instead, and the handler
// returns only once the watch is stopped (the command has finished) or kEndingWait has passed.
// A process that loads user32 gets logoff and shutdown as WM_ENDSESSION to its top-level windows
// only: a watch with an ending function keeps a hidden top-level window on a thread of its own
// that handles them the same way (WM_QUERYENDSESSION is answered TRUE).
// POSIX: SIGINT
// and SIGQUIT (the terminal's Ctrl+C and Ctrl+\) and SIGTERM (kill, timeout) are presses, SIGHUP
// (a closed terminal) calls the hang-up function when one is given (else it is a press too),
// through a self-pipe; a signal that is ignored when the watch starts (nohup) stays ignored, and
// other signals keep theirs.
// One watch at a time per process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tsn::sys {

// Writing to a pipe or terminal that has closed (its reader gone: `| tee` ended by the same
// Ctrl+C, a closed ssh session) fails that write instead of ending the process (POSIX: SIGPIPE
// ignored; programs started later get the default back). Called once at the program's start.
void KeepRunningWhenOutputCloses();

class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();  // Stop()
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Installs the handling and starts the thread that calls `onInterrupt`, once per key press,
  // one call at a time, `onEnding` (when given) once the console is closing or the session
  // ends, and `onHangUp` (when given) for each hang-up of the terminal (POSIX). False when it
  // cannot (the keys then keep their default effect).
  bool Start(std::function<void()> onInterrupt, std::function<void()> onEnding = nullptr,
             std::function<void()> onHangUp = nullptr);

  // Puts the previous handling back and joins the thread: once it returns, no call of the
  // function is running and none starts. Presses not yet handled are dropped. Safe to repeat.
  void Stop();

  // The longest the handler of a close, logoff or shutdown waits for the watch to stop, within
  // the five seconds Windows gives it.
  static constexpr std::chrono::milliseconds kEndingWait{4500};

  // For tests (Windows): handles a console control event (a CTRL_*_EVENT number) as the system
  // would on a thread of its own; what the handler returns.
  static bool DeliverControlEvent(unsigned long type);
  // For tests (Windows): the hidden top-level window (an HWND) that takes the session's end
  // while a watch with an ending function is started; null otherwise, and always on POSIX.
  static void* SessionEndWindow();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tsn::sys
