// Whether the tests run as a Windows program under Wine, whose system libraries differ from
// Windows in a few reported error numbers.
#pragma once

namespace tsn::test {

bool RunningUnderWine();

}  // namespace tsn::test
