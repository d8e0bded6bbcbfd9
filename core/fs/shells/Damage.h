// Entries of the backing folder whose names cannot be read, told as damage (core/format/
// DamageReport.h) rather than left out of listings without a word. Foreign files (names that are
// no encrypted names) and shells without a record that hold nothing yet (one being made) are not
// damage; one that holds content without its record is.
#pragma once

#include <string>

namespace tsn {

// A direct encrypted name that did not decrypt: told when it has the form of one.
void ReportUndecodedName(const std::u16string& entryPath);
// A shell whose meta record did not give a name: told when its meta file exists.
void ReportUndecodedShell(const std::u16string& shellPath);
// A shell that holds content but no record, listed under its own disk name (shells/Lost.h).
void ReportLostShell(const std::u16string& shellPath);
// Such a record written again from the name the shell was reached by, or not (`detail` says why).
void ReportMendedShell(const std::u16string& shellPath, bool wasMissing = false);
void ReportUnmendedShell(const std::u16string& shellPath, const std::string& detail);

}  // namespace tsn
