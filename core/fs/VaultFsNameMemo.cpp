// Plain names of disk names and disk names of plain names, remembered: listings and
// case-insensitive look-ups decrypt every name of a folder, again and again while it grows, and
// every request encrypts each name of its path. Under one key a name always maps the same way.
#include <algorithm>

#include "core/file/ParallelJobs.h"
#include "core/names/NameCrypto.h"
#include "core/fs/VaultFsCore.h"
#include "core/fs/VaultFsPathTranslator.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

// Beyond this many names each memory starts again from nothing.
constexpr size_t kMaxRememberedNames = 1 << 16;
constexpr size_t kMaxRememberedMappings = 1 << 14;
// DecryptDiskNames splits its names into at most this many runs, of at least kNamesPerRun each.
constexpr size_t kDecryptRuns = 8;
constexpr size_t kNamesPerRun = 128;

}  // namespace

NameMapping PathTranslator::MapSegment(const std::u16string& segment) {
  if (passthrough_) return {};
  {
    MutexLock guard(nameMemoLock_);
    const auto found = mappingMemo_.find(segment);
    if (found != mappingMemo_.end()) return found->second.mapping;
  }
  std::string plain = ToUtf8(segment);
  NameMapping mapping = MapName(plain, nameKey_);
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
    const std::vector<std::string>& diskNames) {
  std::vector<std::optional<std::string>> plain(diskNames.size());
  std::vector<size_t> unknown;
  {
    MutexLock guard(nameMemoLock_);
    for (size_t i = 0; i < diskNames.size(); ++i) {
      const auto found = nameMemo_.find(diskNames[i]);
      if (found != nameMemo_.end()) {
        plain[i] = found->second;
      } else {
        unknown.push_back(i);
      }
    }
  }
  // In runs of names, each with its cipher set up once: contexts built and freed per name
  // would have the threads contend for OpenSSL's shared cipher objects.
  const size_t runs = std::min<size_t>(kDecryptRuns, (unknown.size() + kNamesPerRun - 1) / kNamesPerRun);
  RunParallel(runs, [&](size_t run) {
    const size_t from = run * unknown.size() / runs;
    const size_t to = (run + 1) * unknown.size() / runs;
    std::vector<std::string> names;
    names.reserve(to - from);
    for (size_t i = from; i < to; ++i) names.push_back(diskNames[unknown[i]]);
    std::vector<std::optional<std::string>> opened = DecryptNames(names, nameKey_);
    for (size_t i = from; i < to; ++i) plain[unknown[i]] = std::move(opened[i - from]);
  });
  MutexLock guard(nameMemoLock_);
  for (const size_t i : unknown) {
    if (nameMemo_.size() >= kMaxRememberedNames) nameMemo_.clear();
    nameMemo_.emplace(diskNames[i], plain[i]);
  }
  return plain;
}

std::optional<std::string> PathTranslator::DecryptNameBytes(const std::vector<uint8_t>& bytes) const {
  return DecryptNameRaw(bytes, nameKey_);
}

}  // namespace tsn
