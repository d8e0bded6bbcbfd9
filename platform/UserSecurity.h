// The security descriptor that a mounted volume reports for itself and every entry on it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/TestSeam.h"

namespace tsn::sys {

// A self-relative security descriptor that gives full access to the current user (and the
// operating system's own account) and to nobody else: owner and group the current user, a
// protected access list. Empty where the system has no such descriptors (POSIX: the volume is
// reachable by the mounting user only anyway); none when it cannot be built (the user's identity
// cannot be read), and a volume must then not be mounted: the driver checks no access at all on
// a volume whose entries have an empty descriptor.
std::optional<std::vector<uint8_t>> CurrentUserSecurityDescriptor();

// For tests: the chosen build of the descriptor fails as if the user's identity could not be read.
struct UserSecurityFaults : TestFaultSet {
  FaultCountdown unreadable;
  void Reset() override { unreadable.Arm(0); }
};
UserSecurityFaults& UserSecurityFaultHooks();

}  // namespace tsn::sys
