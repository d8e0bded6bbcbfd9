/*
 * The POSIX build is never a Windows program, so it never runs under Wine.
 */
#include "tests/support/Wine.h"

namespace tsn::test {

bool RunningUnderWine() { return false; }

}  // namespace tsn::test
