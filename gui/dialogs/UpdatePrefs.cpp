/*
 * Keeps the update-check preferences as a JSON object through the shared prefs-file helpers, with
 * `file` recording what Load found. Load resets every field, then takes only the keys whose JSON
 * type is right. Save always writes all four keys. ShouldAutoCheck applies the two pauses to the
 * stored times. The file path comes from PrefsFilePath, given the override that tests set.
 */
#include "gui/dialogs/UpdatePrefs.h"

#include <nlohmann/json.hpp>

#include "gui/dialogs/PrefsFile.h"

namespace tsn {
namespace {

using nlohmann::json;

// 24 hours in seconds, counted from the last answered check.
constexpr int64_t kAnsweredPause = 86400;
// 1 hour in seconds, counted from the last failed check.
constexpr int64_t kFailedPause = 3600;

// The override lives in a function-local static, so it is ready before first use and is shared by
// every Load and Save.
std::u16string& TestPath() {
  static std::u16string path;
  return path;
}

std::u16string PrefsPath() { return PrefsFilePath(TestPath(), u"updateprefs.json"); }

// An integer member; an unsigned value above the signed range wraps.
void ReadTime(const json& root, const char* key, int64_t& out) {
  const auto it = root.find(key);
  // A missing key leaves `out` as Load reset it, which is 0 and means never.
  if (it == root.end()) return;
  // The unsigned test must come first, because nlohmann reports unsigned numbers as integers too.
  // A value of 2^64-1 becomes -1, which also counts as never. Floats and other types are ignored.
  if (it->is_number_unsigned()) {
    out = static_cast<int64_t>(it->get<uint64_t>());
  } else if (it->is_number_integer()) {
    out = it->get<int64_t>();
  }
}

}  // namespace

void UpdatePrefs::SetPathForTest(const std::u16string& path) { TestPath() = path; }

void UpdatePrefs::Load() {
  *this = UpdatePrefs();
  const auto root = LoadPrefsObject(file, PrefsPath());
  if (!root) return;
  if (const auto it = root->find("autoCheck"); it != root->end() && it->is_boolean()) {
    autoCheck = it->get<bool>();
  }
  ReadTime(*root, "lastCheck", lastCheck);
  ReadTime(*root, "lastFail", lastFail);
  if (const auto it = root->find("skipVersion"); it != root->end() && it->is_string()) {
    skipVersion = it->get<std::string>();
  }
}

bool UpdatePrefs::Save(std::u16string* why) const {
  const json root = {{"autoCheck", autoCheck},
                     {"lastCheck", lastCheck},
                     {"lastFail", lastFail},
                     {"skipVersion", skipVersion}};
  return SavePrefsObject(file, PrefsPath(), root, why);
}

bool UpdatePrefs::ShouldAutoCheck(int64_t now) const {
  if (!autoCheck) return false;
  // Differences wrap instead of overflowing, as the 64-bit arithmetic of the schedule does.
  const auto since = [now](int64_t then) {
    // A clock set back makes `since` negative. That is below both pauses, so no check runs.
    return static_cast<int64_t>(static_cast<uint64_t>(now) - static_cast<uint64_t>(then));
  };
  // Example: lastCheck 1000 and now 50000 give 49000, which is below 86400, so no check.
  if (lastCheck > 0 && since(lastCheck) < kAnsweredPause) return false;
  // Once the answered pause is over, a failure less than an hour ago still holds the check off;
  // lastFail = now-600 gives false.
  if (lastFail > 0) return since(lastFail) >= kFailedPause;
  return true;
}

}  // namespace tsn
