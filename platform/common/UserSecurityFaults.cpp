#include "platform/UserSecurity.h"

namespace tsn::sys {

// A function-local static holds the process's single set of hooks, made on the first call.
UserSecurityFaults& UserSecurityFaultHooks() {
  static UserSecurityFaults faults;
  return faults;
}

}  // namespace tsn::sys
