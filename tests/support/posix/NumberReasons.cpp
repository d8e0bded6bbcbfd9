#include "tests/support/NumberReasons.h"

namespace tsn::test {

std::string ReasonHere(const std::string& reason) { return reason; }

}  // namespace tsn::test
