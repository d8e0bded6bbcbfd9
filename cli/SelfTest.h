// The console program's self test of the storage engine on the local disk.
#pragma once

namespace tsn {

// Runs the seven checks, printing one PASS or FAIL line each and the verdict. Returns 0 when all
// passed, 1 otherwise.
int SelfTest();

}  // namespace tsn
