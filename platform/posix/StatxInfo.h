// The entry information of a statx result, shared by the folder and file services.
#pragma once

#include <sys/stat.h>

#include "platform/Directory.h"

namespace tsn::sys {

EntryInfo InfoFromStatx(const struct statx& st);

}  // namespace tsn::sys
