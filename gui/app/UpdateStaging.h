// Where a downloaded update package waits for the hand-over: a staging folder of its own under
// the temporary folder, named so that nobody can guess or take it over in advance, and removed
// at a later start once it is a day old. No windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tsn {

// The folder named by the TEMP environment variable; nothing when it is absent, empty or 260
// UTF-16 units or longer.
std::optional<std::u16string> UpdateTempFolder();

// Makes a new staging folder in `temp`: "tsn-update-" + 16 random hexadecimal digits + "-" +
// `now` (seconds since 1970) in decimal. The folder is always made fresh (private to the user
// on POSIX); a name that exists already is never used, a new one is drawn instead. Nothing when
// no folder could be made.
std::optional<std::u16string> CreateStagingFolder(const std::u16string& temp, int64_t now);

// Removes one staging folder at once, when its package is not going to be installed (the
// user declined, or the download or the hand-over failed), the way a stale one is removed.
// Nothing happens to a path whose last part is not named like a staging folder. Silent.
void RemoveStagingFolder(const std::u16string& staging);

// The package's path in its staging folder: "Tessarine-" + version + "-win64.zip".
std::u16string UpdatePackagePath(const std::u16string& staging, const std::string& version);

// The time stamp a staging folder's name carries: the text after its last "-" read as a signed
// decimal number (leading digits only; none gives 0; out of range gives the nearest limit).
int64_t StagingStamp(const std::u16string& name);

// Removes the staging folders in `temp` that are at least one day old at `now`: every entry in
// one that is not a folder is deleted, then the folder itself when it is empty. Subfolders stay
// (and keep their staging folder). Links are never followed: a link named like a staging folder
// is left alone, and a link inside one is removed as a link. Silent.
void RemoveStaleStagingFolders(const std::u16string& temp, int64_t now);

}  // namespace tsn
