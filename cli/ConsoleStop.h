// The stop of a console command that may open a service session (mount, migrate, wrap-mode).
// Ctrl+C, Ctrl+\, SIGTERM and a hang-up of the terminal are watched from the command's start, so
// no stop is lost and none ends the process under a session it holds:
// - at a password prompt, the prompt ends as cancelled and the command releases what it holds;
// - while the mount request is out, the stop waits a few seconds for the answer and releases the
//   session it opened; without an answer it releases the session by the identifier the program
//   chose, ends the program when the service took that release, and otherwise releases once more
//   when the answer comes (a second press ends that wait);
// - while a drive is mounted, the drive's own stop takes the presses (HandTo).
// A hang-up is one stop request however many arrive. A second press before any session was
// opened ends the program at once, as Ctrl+C used to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Interrupt.h"
#include "service/TessarineApi.h"

namespace tsn {

class ConsoleStop {
 public:
  // The exit code of a migration or re-wrap that a stop ended before its work was done (as the
  // shell reports a program that Ctrl+C ended), and of a mount stopped before its drive was
  // mounted (a stop is how a mount ends).
  static constexpr int kInterruptedExit = 130;
  static constexpr int kStoppedMountExit = 0;
  // How long a stop waits for the answer to a mount request before it releases the session
  // by its identifier.
  static constexpr std::chrono::seconds kAnswerWait{5};

  explicit ConsoleStop(int exitCode);  // starts the watch
  ~ConsoleStop();                      // stops it
  ConsoleStop(const ConsoleStop&) = delete;
  ConsoleStop& operator=(const ConsoleStop&) = delete;

  // False when the signals could not be taken over (they keep their default effect).
  bool Watching() const { return watching_; }
  // True once a stop was asked.
  bool Asked() const;
  // The exit code of a run that a stop cut short.
  int ExitCode() const { return exitCode_; }

  // The hooks of a mount request: told the request is going out, with the session it asks for,
  // and looked at before and after it (false once a stop was asked; the call after the request
  // marks its answer in).
  MountAskedFn MountAsked();
  std::function<bool()> KeepGoing();

  // While a drive runs, its stop takes the presses, hang-ups and the console's ending; TakeBack
  // returns once no call to them is running and none starts.
  void HandTo(std::function<void()> press, std::function<void()> hangUp,
              std::function<void()> ending);
  void TakeBack();

 private:
  void OnPress(bool hangUp);
  void OnEnding();
  void WaitForAnswer();
  [[noreturn]] void Leave(const std::string& line);

  const int exitCode_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool asked_ = false;
  int presses_ = 0;
  bool requestOut_ = false;  // a mount request is out, its answer not yet in
  bool answered_ = false;    // a mount request came back: the command holds what it opened
  bool waiting_ = false;     // a stop waits for that answer
  bool forced_ = false;      // a second press ended that wait
  bool leaving_ = false;     // the program ends from the stop's thread
  std::shared_ptr<TessarineApi> client_;  // the request's client, for a release by identifier
  std::string vaultId_;
  std::string sessionId_;

  std::mutex callLock_;  // held while a handed-over function runs
  std::function<void()> press_;
  std::function<void()> hangUp_;
  std::function<void()> ending_;

  std::thread waiter_;
  sys::InterruptWatch watch_;
  bool watching_ = false;
};

}  // namespace tsn
