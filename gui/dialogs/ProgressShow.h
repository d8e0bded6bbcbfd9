// What a progress dialog shows after one progress record: the texts of its two lines and, when
// the record moves it, the bar's range and position.
#pragma once

#include <optional>
#include <string>

namespace tsn {

struct ProgressShow {
  std::u16string fileLine;    // the line above the status (the current file)
  std::u16string status;      // the status line
  std::optional<std::u16string> heading;  // replaces the heading, the dialog's first control
  std::optional<int> barMax;  // set the bar's range to 0..barMax
  std::optional<int> barPos;  // set the bar's position
};

}  // namespace tsn
