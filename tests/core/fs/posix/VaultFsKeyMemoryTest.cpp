// The file system's master key and name key sit in pages locked in memory and left out of core
// dumps, as the system itself reports them in /proc/self/smaps.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "core/names/NameCrypto.h"
#include "tests/core/fs/VaultFsFixture.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {
namespace {

// The VmFlags line of the mapping that holds `address`, empty when none is found.
std::string VmFlagsAt(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= at && at < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line + " ";
    }
  }
  return {};
}

// The sanitizers' runtimes take mlock over and ignore it: their builds cannot show locked pages.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPagesCanBeLocked = false;
#else
constexpr bool kPagesCanBeLocked = true;
#endif

using VaultFsKeyMemory = VaultFsFixture;

TEST_F(VaultFsKeyMemory, KeysSitInLockedPagesKeptOutOfDumps) {
  const std::string_view nameKey = Encrypted().NameKey();
  ASSERT_EQ(nameKey, DeriveNameKey(kMasterKey));
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(Encrypted().MasterKey()), 32),
            std::string_view(reinterpret_cast<const char*>(kMasterKey), 32));
  for (const void* byte : {static_cast<const void*>(Encrypted().MasterKey()),
                           static_cast<const void*>(Encrypted().MasterKey() + 31),
                           static_cast<const void*>(nameKey.data()),
                           static_cast<const void*>(nameKey.data() + nameKey.size() - 1)}) {
    const std::string flags = VmFlagsAt(byte);
    if (kPagesCanBeLocked) {
      EXPECT_NE(flags.find(" lo "), std::string::npos) << "locked: " << flags;
    }
    EXPECT_NE(flags.find(" dd "), std::string::npos) << "not dumped: " << flags;
  }
  EXPECT_TRUE(Passthrough().NameKey().empty());
}

}  // namespace
}  // namespace tsn::test
