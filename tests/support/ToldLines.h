// Collects the lines the damage report tells (core/format/DamageReport.h) while it lives, in
// place of standard error.
#pragma once

#include <string>
#include <vector>

#include "core/format/DamageReport.h"

namespace tsn::test {

class ToldLines {
 public:
  ToldLines();
  ~ToldLines();
  ToldLines(const ToldLines&) = delete;
  ToldLines& operator=(const ToldLines&) = delete;

  // The lines told so far, in order.
  std::vector<std::string> Lines() const;
  void Clear();
  // How many lines hold `text`, and the first one that does (empty when none).
  size_t CountWith(const std::string& text) const;
  std::string FirstWith(const std::string& text) const;

 private:
  DamageSink former_;
};

}  // namespace tsn::test
