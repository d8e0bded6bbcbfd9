// What a path of the file system names, looked at without entering it.
#pragma once

#include <string>

namespace tsn::sys {

enum class EntryKind { kMissing, kFile, kFolder, kLink, kOther };

// What `path` names. A symbolic link (a reparse point on Windows) in the last component is
// reported as kLink unless `followLinks` is set, in which case its target is looked at.
// Anything that cannot be looked at counts as kMissing.
EntryKind QueryEntryKind(const std::u16string& path, bool followLinks = false);

}  // namespace tsn::sys
