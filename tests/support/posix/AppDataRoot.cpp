/*
 * The environment variable that places the per-user application data root on POSIX.
 */
#include "tests/support/TempAppData.h"

namespace tsn::test {

const char kAppDataRootVariable[] = "XDG_CONFIG_HOME";

}  // namespace tsn::test
