// The volume parameters the vault mounts with, for the tests of the driver interface.
#pragma once

#include <algorithm>
#include <string>

#include "platform/fsp/WinFsp.h"

namespace tsn::test {

inline FSP_FSCTL_VOLUME_PARAMS VaultLikeVolumeParams() {
  FSP_FSCTL_VOLUME_PARAMS params{};
  params.SectorSize = 4096;
  params.SectorsPerAllocationUnit = 1;
  params.FileInfoTimeout = 1000;
  params.CasePreservedNames = 1;
  params.UnicodeOnDisk = 1;
  params.PostCleanupWhenModifiedOnly = 1;
  params.PassQueryDirectoryPattern = 1;
  params.FlushAndPurgeOnCleanup = 1;
  params.UmFileContextIsUserContext2 = 1;
  const std::u16string name = u"Memory";
  std::copy(name.begin(), name.end(), params.FileSystemName);
  return params;
}

}  // namespace tsn::test
