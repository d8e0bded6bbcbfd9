// A window-call table that records what the toolkit asks of its window, for running the panel's
// and the edit field's logic without one. Text is measured as 7 DIPs per unit.
#pragma once

#include <string>
#include <vector>

#include "gui/toolkit/WindowOps.h"

namespace tsn::test {

class RecordingWindowOps {
 public:
  RecordingWindowOps();
  ~RecordingWindowOps();
  RecordingWindowOps(const RecordingWindowOps&) = delete;
  RecordingWindowOps& operator=(const RecordingWindowOps&) = delete;

  // The calls in order, as "name(args)".
  std::vector<std::string> calls;
  bool trackResult = true;

  void Clear() { calls.clear(); }
  size_t Count(const std::string& prefix) const;

 private:
  const ui_window_ops* previous_;
};

}  // namespace tsn::test
