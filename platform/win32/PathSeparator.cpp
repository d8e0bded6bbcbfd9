#include "platform/Path.h"

namespace tsn::sys {

const char16_t kPathSeparator = u'\\';

}  // namespace tsn::sys
