/*
 * Starts threads so that an injected fault, or a std::system_error from the thread constructor,
 * yields false instead of ending the program.
 */
#include "gui/app/ThreadStart.h"

#include <system_error>
#include <utility>

namespace tsn {

bool StartThread(std::thread& thread, std::function<void()> body) {
  if (ThreadStartFaultHooks().start.Hit()) return false;
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

ThreadStartFaults& ThreadStartFaultHooks() {
  static ThreadStartFaults faults;
  return faults;
}

}  // namespace tsn
