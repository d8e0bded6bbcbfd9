// A process kept out of crash dumps: no core file size left and not dumpable, checked in a
// child so that the test program itself keeps its dumps.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdlib>

#include "platform/CrashDumps.h"

namespace tsn::test {
namespace {

TEST(CrashDumpsDeathTest, NoCoreFileAndNotDumpable) {
  EXPECT_EXIT(
      {
        const bool dumpableBefore = ::prctl(PR_GET_DUMPABLE) == 1;
        sys::KeepOutOfCrashDumps();
        rlimit core{};
        const bool noCore =
            ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
        std::_Exit((dumpableBefore ? 0 : 1) | (noCore ? 0 : 2) |
                   (::prctl(PR_GET_DUMPABLE) == 0 ? 0 : 4));
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tsn::test
