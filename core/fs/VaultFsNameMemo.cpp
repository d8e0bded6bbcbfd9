// Plain names of disk names, remembered: listings and case-insensitive look-ups decrypt every
// name of a folder, again and again while it grows.
#include "core/names/NameCrypto.h"
#include "core/fs/VaultFsCore.h"

namespace tsn {
namespace {

// Beyond this many names the memory starts again from nothing.
constexpr size_t kMaxRememberedNames = 1 << 16;

}  // namespace

std::optional<std::string> VaultFsCore::DecryptDiskName(const std::string& diskName) {
  {
    std::lock_guard<std::mutex> guard(nameMemoLock);
    const auto found = nameMemo.find(diskName);
    if (found != nameMemo.end()) return found->second;
  }
  std::optional<std::string> plain = DecryptName(diskName, nameKey);
  std::lock_guard<std::mutex> guard(nameMemoLock);
  if (nameMemo.size() >= kMaxRememberedNames) nameMemo.clear();
  nameMemo.emplace(diskName, plain);
  return plain;
}

}  // namespace tsn
