#include "platform/UserSecurity.h"

namespace tsn::sys {

std::vector<uint8_t> CurrentUserSecurityDescriptor() { return {}; }

}  // namespace tsn::sys
