// Plain names of disk names and disk names of plain names, remembered: listings and
// case-insensitive look-ups decrypt every name of a folder, again and again while it grows, and
// every request encrypts each name of its path. Under one key a name always maps the same way.
#include "core/names/NameCrypto.h"
#include "core/fs/paths/Translator.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

// Beyond this many names each memory starts again from nothing.
constexpr size_t kMaxRememberedNames = 1 << 16;
constexpr size_t kMaxRememberedMappings = 1 << 14;
// Name ciphers kept for the next requests at most.
constexpr size_t kMaxKeptSealers = 16;

}  // namespace

NameMapping PathTranslator::MapSegment(const std::u16string& segment) {
  if (passthrough_) return {};
  {
    MutexLock guard(nameMemoLock_);
    const auto found = mappingMemo_.find(segment);
    if (found != mappingMemo_.end()) return found->second.mapping;
  }
  std::string plain = ToUtf8(segment);
  std::unique_ptr<SivSealer> sealer;
  {
    MutexLock guard(sealerLock_);
    if (!sealers_.empty()) {
      sealer = std::move(sealers_.back());
      sealers_.pop_back();
    }
  }
  if (!sealer) {
    sealer = std::make_unique<SivSealer>(reinterpret_cast<const uint8_t*>(nameKey_.data()),
                                         nameKey_.size());
  }
  NameMapping mapping = MapName(plain, nameKey_, sealer.get());
  {
    MutexLock guard(sealerLock_);
    if (sealers_.size() < kMaxKeptSealers) sealers_.push_back(std::move(sealer));
  }
  if (mapping.diskName.empty()) return mapping;  // a failed cipher is not remembered
  std::u16string diskName = ToUtf16(mapping.diskName);
  MutexLock guard(nameMemoLock_);
  if (mappingMemo_.size() >= kMaxRememberedMappings) mappingMemo_.clear();
  // The disk name decrypts to this name: a new entry is then indexed and listed without opening
  // the name it was just given.
  if (!mapping.shortened) {
    if (nameMemo_.size() >= kMaxRememberedNames) nameMemo_.clear();
    nameMemo_.emplace(mapping.diskName, std::move(plain));
  }
  mappingMemo_.insert_or_assign(segment, RememberedMapping{mapping, std::move(diskName)});
  return mapping;
}

std::u16string PathTranslator::DiskNameOf(const std::u16string& segment) {
  if (passthrough_) return {};
  {
    MutexLock guard(nameMemoLock_);
    const auto found = mappingMemo_.find(segment);
    if (found != mappingMemo_.end()) return found->second.diskName;
  }
  return ToUtf16(MapSegment(segment).diskName);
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

std::vector<std::optional<std::string>> PathTranslator::DecryptDiskNames(
    std::span<const std::string_view> diskNames) const {
  return DecryptNames(diskNames, nameKey_);
}

std::optional<std::string> PathTranslator::DecryptNameBytes(const std::vector<uint8_t>& bytes) const {
  return DecryptNameRaw(bytes, nameKey_);
}

}  // namespace tsn
