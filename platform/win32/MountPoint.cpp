#include "platform/MountPoint.h"

#include <windows.h>

#include "platform/WinError.h"

namespace tsn::sys {

uint32_t DrivesInUse() { return static_cast<uint32_t>(::GetLogicalDrives()); }

bool MountTarget(const std::u16string& mountPoint, std::u16string& target, uint32_t& winErr) {
  target = mountPoint;
  winErr = kErrSuccess;
  return true;
}

}  // namespace tsn::sys
