#include "tests/support/NumberReasons.h"

namespace tsn::test {

std::string ReasonHere(const std::string&) { return {}; }

}  // namespace tsn::test
