#include "platform/MountPoint.h"

#include <windows.h>

#include "platform/Path.h"
#include "platform/WinError.h"
#include "platform/win32/LongPath.h"

namespace tsn::sys {
namespace {

// The full path of a folder, without a trailing separator except at a drive's root; a drive
// letter alone names the drive's root.
std::u16string FullFolderPath(const std::u16string& path) {
  if (DriveLetterOf(path) != 0) return path + u"\\";
  std::u16string full = FullPathName(path);
  for (char16_t& c : full) {
    if (c == u'/') c = u'\\';
  }
  while (full.size() > 3 && full.back() == u'\\') full.pop_back();
  return full;
}

}  // namespace

uint32_t DrivesInUse() { return static_cast<uint32_t>(::GetLogicalDrives()); }

bool MountTarget(const std::u16string& mountPoint, std::u16string& target, uint32_t& winErr,
                 bool* clearedStale) {
  if (clearedStale != nullptr) *clearedStale = false;
  target = mountPoint;
  winErr = kErrSuccess;
  return true;
}

bool DetachVolume(const std::u16string&) { return false; }

bool FoldersOverlap(const std::u16string& first, const std::u16string& second) {
  const std::u16string a = FullFolderPath(first);
  const std::u16string b = FullFolderPath(second);
  return IsSameOrBelow(a, b, true) || IsSameOrBelow(b, a, true);
}

std::string MountFailureReason(uint32_t status) {
  // The driver's own numbers need no words, except a driver library that is missing or cannot
  // be used: STATUS_DLL_NOT_FOUND, STATUS_ENTRYPOINT_NOT_FOUND, STATUS_PROCEDURE_NOT_FOUND.
  if (status == 0xC0000135u || status == 0xC0000139u || status == 0xC000007Au) {
    return "（WinFsp 未安装或无法加载，请先安装 WinFsp 2.x）";
  }
  return {};
}

}  // namespace tsn::sys
