// Starting the tray program's own threads: a start the system refuses is an answer, never an
// exception that ends the program.
#pragma once

#include <functional>
#include <thread>

#include "platform/TestSeam.h"

namespace tsn {

// Starts `body` on a new thread held by `thread`, which must hold none. False when no thread
// could be started (`thread` then still holds none).
bool StartThread(std::thread& thread, std::function<void()> body);

// Failures a test can inject (platform/TestSeam.h).
struct ThreadStartFaults : sys::TestFaultSet {
  sys::FaultCountdown start;  // a StartThread fails

  void Reset() override { start.Arm(0); }
};

ThreadStartFaults& ThreadStartFaultHooks();

}  // namespace tsn
