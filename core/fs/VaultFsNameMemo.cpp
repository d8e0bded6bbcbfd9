// Plain names of disk names and disk names of plain names, remembered: listings and
// case-insensitive look-ups decrypt every name of a folder, again and again while it grows, and
// every request encrypts each name of its path. Under one key a name always maps the same way.
#include "core/names/NameCrypto.h"
#include "core/fs/VaultFsCore.h"
#include "core/fs/VaultFsPathTranslator.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

// Beyond this many names each memory starts again from nothing.
constexpr size_t kMaxRememberedNames = 1 << 16;
constexpr size_t kMaxRememberedMappings = 1 << 14;

}  // namespace

NameMapping PathTranslator::MapSegment(const std::u16string& segment) {
  if (passthrough_) return {};
  {
    MutexLock guard(nameMemoLock_);
    const auto found = mappingMemo_.find(segment);
    if (found != mappingMemo_.end()) return found->second;
  }
  NameMapping mapping = MapName(ToUtf8(segment), nameKey_);
  if (mapping.diskName.empty()) return mapping;  // a failed cipher is not remembered
  MutexLock guard(nameMemoLock_);
  if (mappingMemo_.size() >= kMaxRememberedMappings) mappingMemo_.clear();
  mappingMemo_.emplace(segment, mapping);
  return mapping;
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
