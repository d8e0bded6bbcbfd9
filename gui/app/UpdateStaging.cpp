/*
 * Manages the staging folders under TEMP: it creates one with a random, time-stamped name, builds
 * the package path, and removes a single folder or the day-old ones. The time in each name lets
 * StagingStamp judge a folder's age. Removal works through folder listings: only non-folder
 * entries inside are deleted, then the folder itself, and a staging name that is itself a link is
 * skipped.
 */
#include "gui/app/UpdateStaging.h"

#include <limits>
#include <string_view>

#include "platform/Directory.h"
#include "platform/Env.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Random.h"
#include "platform/Utf.h"
#include "platform/WinError.h"

namespace tsn {
namespace {

constexpr std::u16string_view kStagingPrefix = u"tsn-update-";
// UpdateTempFolder refuses TEMP values of this length or longer.
constexpr size_t kTempLimit = 260;
// now − stamp must exceed 86399, so a folder stamped 1000 is removed from now = 87400 on, once a
// full 86400 seconds have passed.
constexpr int64_t kStaleAfterSeconds = 86399;  // older than this: a whole day has passed
// Name collisions are retried at most this many times, each with a new random part.
constexpr int kNameTries = 8;

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

// The prefix compared the way the system's folder search matches "tsn-update-*".
bool HasStagingPrefix(std::u16string_view name) {
  if (name.size() < kStagingPrefix.size()) return false;
  for (size_t i = 0; i < kStagingPrefix.size(); ++i) {
    if (AsciiLower(name[i]) != kStagingPrefix[i]) return false;
  }
  return true;
}

// to_string gives ASCII digits and '-', so widening each char gives the same text.
std::u16string Decimal(int64_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

// 8 random bytes become 16 hexadecimal digits, high nibble first. A failing random source gives
// nothing, and CreateStagingFolder then gives up at once.
std::optional<std::u16string> RandomHex() {
  unsigned char bytes[8];
  if (!sys::SystemRandom(bytes, sizeof bytes)) return std::nullopt;
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string out;
  for (const unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Deletes what the staging folder `name` of `temp` holds besides subfolders, then the folder.
void RemoveStagingFolderIn(const sys::FolderListing& temp, const std::u16string& tempPath,
                         const std::u16string& name) {
  const std::u16string folder = sys::JoinPath(tempPath, name);
  // A link or a vanished entry opens as nothing, so neither it nor anything under it is deleted.
  if (std::optional<sys::FolderListing> inside = temp.OpenChild(name)) {
    sys::FolderEntry entry;
    while (inside->Next(entry)) {
      // A link is removed as a link; a link that stands for a folder (a junction) stays.
      const bool folderLike = entry.kind == sys::EntryKind::kFolder ||
                              (entry.info.attributes & sys::kAttrDirectory) != 0;
      if (!folderLike) (void)sys::RemoveFile(sys::JoinPath(folder, entry.name));
    }
  } else {
    return;  // a link, or gone: nothing of it is touched
  }
  (void)sys::RemoveFolder(folder);
}

}  // namespace

std::optional<std::u16string> UpdateTempFolder() {
  std::optional<std::u16string> temp = sys::GetEnv("TEMP");
  if (!temp || temp->empty() || temp->size() >= kTempLimit) return std::nullopt;
  return temp;
}

std::optional<std::u16string> CreateStagingFolder(const std::u16string& temp, int64_t now) {
  for (int i = 0; i < kNameTries; ++i) {
    const std::optional<std::u16string> random = RandomHex();
    if (!random) return std::nullopt;
    const std::u16string path =
        sys::JoinPath(temp, std::u16string(kStagingPrefix) + *random + u"-" + Decimal(now));
    if (sys::CreateFolder(path)) return path;
    const uint32_t err = sys::LastWinError();
    // Only an existing name draws a new one; any other creation error ends the attempt at once.
    if (err != sys::kErrAlreadyExists && err != sys::kErrFileExists) return std::nullopt;
  }
  return std::nullopt;
}

std::u16string UpdatePackagePath(const std::u16string& staging, const std::string& version) {
  return sys::JoinPath(staging, u"Tessarine-" + ToUtf16(version) + u"-win64.zip");
}

// Reads the digits after the last '-': "tsn-update-ab12-12345" gives 12345. No digits there gives
// 0.
int64_t StagingStamp(const std::u16string& name) {
  const size_t dash = name.rfind(u'-');
  size_t i = dash == std::u16string::npos ? 0 : dash + 1;
  bool negative = false;
  if (i < name.size() && (name[i] == u'+' || name[i] == u'-')) negative = name[i++] == u'-';
  constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;
  uint64_t magnitude = 0;
  for (; i < name.size() && name[i] >= u'0' && name[i] <= u'9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(name[i] - u'0');
    // The magnitude saturates at 2^63 instead of overflowing and stays there. A positive 2^63 then
    // maps to the int64 maximum, a negative one to the minimum.
    magnitude = magnitude > (kMaxMagnitude - digit) / 10 ? kMaxMagnitude : magnitude * 10 + digit;
  }
  if (negative) {
    return magnitude >= kMaxMagnitude ? std::numeric_limits<int64_t>::min()
                                      : -static_cast<int64_t>(magnitude);
  }
  return magnitude >= kMaxMagnitude ? std::numeric_limits<int64_t>::max()
                                    : static_cast<int64_t>(magnitude);
}

void RemoveStaleStagingFolders(const std::u16string& temp, int64_t now) {
  // TEMP itself may be a link and is followed, but entries inside are judged by their listed kind.
  std::optional<sys::FolderListing> listing = sys::FolderListing::Open(temp, /*followLink=*/true);
  if (!listing) return;
  sys::FolderEntry entry;
  while (listing->Next(entry)) {
    if (entry.kind != sys::EntryKind::kFolder || !HasStagingPrefix(entry.name)) continue;
    const int64_t stamp = StagingStamp(entry.name);
    // Stamps of zero or below are never removed, and a stamp later than now gives a negative age
    // and stays.
    if (stamp > 0 && now - stamp > kStaleAfterSeconds) {
      RemoveStagingFolderIn(*listing, temp, entry.name);
    }
  }
}

void RemoveStagingFolder(const std::u16string& staging) {
  const std::u16string temp = sys::ParentPath(staging);
  const std::u16string name = sys::LastPathSegment(staging);
  // Nothing is removed without a parent folder, or when the last segment is not named like a
  // staging folder.
  if (temp.empty() || !HasStagingPrefix(name)) return;
  std::optional<sys::FolderListing> listing = sys::FolderListing::Open(temp, /*followLink=*/true);
  if (listing) RemoveStagingFolderIn(*listing, temp, name);
}

}  // namespace tsn
