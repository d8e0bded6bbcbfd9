/*
 * The environment variable that places the per-user application data root on Windows.
 */
#include "tests/support/TempAppData.h"

namespace tsn::test {

const char kAppDataRootVariable[] = "APPDATA";

}  // namespace tsn::test
