// The tray program's small JSON preference files in the application-data folder: written to
// "<path>.tmp" and moved over the file, read whole.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tsn {

// `name` in the application-data folder; empty when that folder is unknown.
std::u16string AppDataFilePath(const std::u16string& name);

// `overridePath` when it is not empty (a test's path), else `name` in the application-data
// folder.
std::u16string PrefsFilePath(const std::u16string& overridePath, const std::u16string& name);

// The text form of every preference file: one member per line indented by one blank, members
// in ascending byte order, non-ASCII as raw UTF-8 (invalid UTF-8 replaced), no final line break.
std::string PrefsText(const nlohmann::json& object);

// Creates or truncates "<path>.tmp" (no sharing), writes `text` in one write and moves it over
// `path` with replace and write-through. Silent: a failed write deletes the temporary file and
// leaves `path` as it was; a failed move leaves both.
void WritePrefsFile(const std::u16string& path, const std::string& text);

// The whole file (opened for reading, sharing reading and writing); nothing when it cannot be
// opened or read.
std::optional<std::string> ReadPrefsFile(const std::u16string& path);

}  // namespace tsn
