// Plain names of disk names, remembered: listings and case-insensitive look-ups decrypt every
// name of a folder, again and again while it grows.
#include "core/names/NameCrypto.h"
#include "core/fs/VaultFsCore.h"
#include "core/fs/VaultFsPathTranslator.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

// Beyond this many names the memory starts again from nothing.
constexpr size_t kMaxRememberedNames = 1 << 16;

}  // namespace

NameMapping PathTranslator::MapSegment(const std::u16string& segment) const {
  if (passthrough_) return {};
  return MapName(ToUtf8(segment), nameKey_);
}

std::optional<std::string> PathTranslator::DecryptDiskName(const std::string& diskName) {
  {
    MutexLock guard(nameMemoLock_);
    const auto found = nameMemo_.find(diskName);
    if (found != nameMemo_.end()) return found->second;
  }
  std::optional<std::string> plain = DecryptName(diskName, nameKey_);
  MutexLock guard(nameMemoLock_);
  if (nameMemo_.size() >= kMaxRememberedNames) nameMemo_.clear();
  nameMemo_.emplace(diskName, plain);
  return plain;
}

std::optional<std::string> PathTranslator::DecryptNameBytes(const std::vector<uint8_t>& bytes) const {
  return DecryptNameRaw(bytes, nameKey_);
}

}  // namespace tsn
