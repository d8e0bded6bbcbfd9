#include "tests/support/TestBrowser.h"

#include <chrono>
#include <thread>

namespace tsn::test {

// Polls Opened() every 50 ms for up to 20 seconds and returns whatever it holds then, which may be
// fewer than `count`. A count of 0 returns at once.
std::vector<std::string> TestBrowser::WaitForOpened(size_t count) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<std::string> opened = Opened();
  while (opened.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    opened = Opened();
  }
  return opened;
}

}  // namespace tsn::test
