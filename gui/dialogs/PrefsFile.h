// The tray program's small JSON preference files in the application-data folder: read whole as
// a JSON object, written to "<path>.tmp", flushed and moved over the file.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/dialogs/PrefsFileGuard.h"

namespace tsn {

// `name` in the application-data folder; empty when that folder is unknown.
std::u16string AppDataFilePath(const std::u16string& name);

// `overridePath` when it is not empty (a test's path), else `name` in the application-data
// folder.
std::u16string PrefsFilePath(const std::u16string& overridePath, const std::u16string& name);

// The text form of every preference file: one member per line indented by one blank, members
// in ascending byte order, non-ASCII as raw UTF-8 (invalid UTF-8 replaced), no final line break.
std::string PrefsText(const nlohmann::json& object);

// The file's JSON object through `guard` (PrefsFileGuard::Read); nothing when it is absent, could
// not be read, or is not a JSON object (then set aside).
std::optional<nlohmann::json> LoadPrefsObject(PrefsFileGuard& guard, const std::u16string& path);

// Writes `object` as PrefsText through `guard` (PrefsFileGuard::Write).
bool SavePrefsObject(const PrefsFileGuard& guard, const std::u16string& path,
                     const nlohmann::json& object, std::u16string* why);

}  // namespace tsn
