// The security descriptor that a mounted volume reports for itself and every entry on it.
#pragma once

#include <cstdint>
#include <vector>

namespace tsn::sys {

// A self-relative security descriptor that gives full access to the current user (and the
// operating system's own account) and to nobody else: owner and group the current user, a
// protected access list. Empty where the system has no such descriptors (POSIX: the volume is
// reachable by the mounting user only anyway) or when it cannot be built.
std::vector<uint8_t> CurrentUserSecurityDescriptor();

}  // namespace tsn::sys
