#include <openssl/crypto.h>

#include <cstring>

#include "service/VaultCache.h"

namespace tsn {

VaultCacheEntry::VaultCacheEntry(VaultCacheEntry&& other) : VaultCacheEntry() {
  *this = std::move(other);
}

// The key buffer never changes owner: its bytes are copied across and wiped at the source.
VaultCacheEntry& VaultCacheEntry::operator=(VaultCacheEntry&& other) noexcept {
  if (this == &other) return *this;
  vaultId = std::move(other.vaultId);
  vaultName = std::move(other.vaultName);
  wrapMode = std::move(other.wrapMode);
  kdfParams = std::move(other.kdfParams);
  apiBase = std::move(other.apiBase);
  algoVer = other.algoVer;
  cachedAt = other.cachedAt;
  cacheHours = other.cacheHours;
  std::memcpy(mk.data(), other.mk.data(), mk.size());
  OPENSSL_cleanse(other.mk.data(), other.mk.size());
  hasMk = other.hasMk;
  blob = std::move(other.blob);
  return *this;
}

}  // namespace tsn
