/*
 * Builds a test-case name by keeping ASCII letters and digits and capitalising the letter that
 * starts each run of them.
 */
#include "tests/support/CaseName.h"

namespace tsn::test {

std::string CaseName(const std::string& description) {
  std::string name;
  bool upper = true;
  for (const char c : description) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) {
      upper = true;
      continue;
    }
    // "x-ray 2b" gives "XRay2b": a run that starts with a digit leaves the letter after it lower
    // case.
    name += (upper && c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return name.empty() ? "Case" : name;
}

}  // namespace tsn::test
