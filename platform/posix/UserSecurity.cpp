/*
 * Gives an empty security descriptor, or nothing when the unreadable fault hook fires.
 */
#include "platform/UserSecurity.h"

namespace tsn::sys {

std::optional<std::vector<uint8_t>> CurrentUserSecurityDescriptor() {
  if (UserSecurityFaultHooks().unreadable.Hit()) return std::nullopt;
  return std::vector<uint8_t>{};
}

}  // namespace tsn::sys
