/*
 * Captures damage-report lines into one process-wide list guarded by a mutex. While a ToldLines
 * object lives it is the damage sink, and it puts the former sink back when it is destroyed. Since
 * the list is shared, the constructor's Clear also drops lines that an earlier object had
 * collected.
 */
#include "tests/support/ToldLines.h"

#include <mutex>

namespace tsn::test {
namespace {

std::mutex toldLock;
std::vector<std::string> told;

void Collect(const std::string& line) {
  std::lock_guard<std::mutex> lock(toldLock);
  told.push_back(line);
}

}  // namespace

ToldLines::ToldLines() {
  Clear();
  // Clear runs before the sink is installed, so no line from an earlier test can be counted.
  former_ = SetDamageSink(Collect);
}

ToldLines::~ToldLines() { SetDamageSink(former_); }

std::vector<std::string> ToldLines::Lines() const {
  std::lock_guard<std::mutex> lock(toldLock);
  // Returns a copy, so the callers below loop over it without holding the lock.
  return told;
}

void ToldLines::Clear() {
  std::lock_guard<std::mutex> lock(toldLock);
  told.clear();
}

size_t ToldLines::CountWith(const std::string& text) const {
  size_t count = 0;
  // Counts lines, not occurrences: a line holding `text` twice adds one.
  for (const std::string& line : Lines()) count += line.find(text) != std::string::npos;
  return count;
}

std::string ToldLines::FirstWith(const std::string& text) const {
  for (const std::string& line : Lines()) {
    if (line.find(text) != std::string::npos) return line;
  }
  return {};
}

}  // namespace tsn::test
