#include "tests/support/NumberReasons.h"

namespace tsn::test {

std::string ReasonHere(const std::string& reason) { return reason; }

std::string TransferNumberHere(uint32_t winErr, const std::string& reason) {
  return std::to_string(winErr) + reason;
}

}  // namespace tsn::test
