// A long-name shell without a record that can be read (none, or one empty or damaged). One that
// holds nothing of its own (a create, a rename or a removal cut short) is no entry: a create or a
// rename of its name takes it over, and the removal of its folder clears it. One that holds content
// (its record cut by a power cut before it reached the disk, left by an older version, or by hand)
// lost its name: it is told as damage, listed under its own disk name and reachable through it, and
// its record is written again when its long name reaches it.
#pragma once

#include <optional>
#include <string>

namespace tsn {

// The kind of a shell that has no record that can be read (and no new record beside it that
// names it) but holds content: a file for a content file with data past its header, a folder for entries of
// its own. Nothing for any other folder.
std::optional<char> LostShellKind(const std::u16string& shell);

// Empties a shell folder that has no readable record and holds no content (its record being written, an
// empty content file), so that it can be taken over; false when it is not one or is not empty
// afterwards.
bool ClearHollowShell(const std::u16string& shell);

// A shell folder that a crash left holding neither record nor content (nothing, an empty content
// file, a record being written): no entry, and no name kept from being taken.
bool IsHollowShell(const std::u16string& shell);

}  // namespace tsn
