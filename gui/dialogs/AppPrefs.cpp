/*
 * Reads and writes the preferred mount drive letter in a JSON preferences file. Load resets the
 * letter to automatic first, so any missing or malformed member leaves 0. Every stored letter
 * passes through NormalizeDriveLetter.
 */
#include "gui/dialogs/AppPrefs.h"

#include <nlohmann/json.hpp>

#include "gui/dialogs/PrefsFile.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

using nlohmann::json;

std::u16string& TestPath() {
  static std::u16string path;
  return path;
}

std::u16string PrefsPath() { return PrefsFilePath(TestPath(), u"appprefs.json"); }

}  // namespace

// For example, 'f' becomes 'F' and is kept, while 'c' becomes 'C' and gives 0, as does any
// non-letter.
char16_t NormalizeDriveLetter(char16_t letter) {
  if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
  return letter >= u'E' && letter <= u'Z' ? letter : 0;
}

void AppPrefs::SetPathForTest(const std::u16string& path) { TestPath() = path; }

void AppPrefs::SetPreferredDrive(char16_t letter) {
  preferredDrive = NormalizeDriveLetter(letter);
}

void AppPrefs::Load() {
  preferredDrive = 0;
  const auto root = LoadPrefsObject(file, PrefsPath());
  if (!root) return;
  const auto it = root->find("preferredDrive");
  if (it == root->end() || !it->is_string()) return;
  const std::u16string letter = ToUtf16(it->get<std::string>());
  // Only the first UTF-16 unit is read, so "ez" gives 'E'.
  if (!letter.empty()) preferredDrive = NormalizeDriveLetter(letter[0]);
}

bool AppPrefs::Save(std::u16string* why) const {
  const std::u16string letter = preferredDrive != 0 ? std::u16string(1, preferredDrive) : u"";
  return SavePrefsObject(file, PrefsPath(), json{{"preferredDrive", ToUtf8(letter)}}, why);
}

}  // namespace tsn
