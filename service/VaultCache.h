// The offline vault cache: one protected file per vault under "vaultcache" in the
// application-data folder, holding what is needed to mount the vault without the service (the
// raw master key of a custody vault, or the wrapped key and KDF parameters of a zero-knowledge
// vault).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/crypto/CryptoUtil.h"

namespace tsn {

// One cache entry. Entries are moved, never copied; a move copies the key bytes into the
// destination's own buffer and wipes the source's.
struct VaultCacheEntry {
  std::string vaultId;
  std::string vaultName;   // never filled; written as ""
  std::string wrapMode;    // "USER_PASSWORD" for zero-knowledge, anything else is custody
  std::string kdfParams;   // KDF parameter JSON text of a zero-knowledge vault
  std::string apiBase;     // the service base the entry came from
  int32_t algoVer = 0;
  int64_t cachedAt = 0;    // Unix time in seconds when the entry was written
  int32_t cacheHours = 0;  // validity granted by the service
  SecureBuffer mk{32};     // raw master key, meaningful when hasMk
  bool hasMk = false;
  std::string blob;        // wrapped master key of a zero-knowledge vault

  VaultCacheEntry() = default;
  VaultCacheEntry(VaultCacheEntry&& other);
  VaultCacheEntry& operator=(VaultCacheEntry&& other) noexcept;
  VaultCacheEntry(const VaultCacheEntry&) = delete;
  VaultCacheEntry& operator=(const VaultCacheEntry&) = delete;
};

// Writes the entry file of entry.vaultId, replacing an existing one. On failure returns false
// with a message in `err`; on success `err` is left alone.
bool VaultCacheWrite(const VaultCacheEntry& entry, std::string& err);

// Reads the entry file of `vaultId`. False (no message) when it is missing, damaged, protected
// for another user, or belongs to another identifier; `entry` is then not to be used.
bool VaultCacheRead(const std::string& vaultId, VaultCacheEntry& entry);

// Every entry of the cache folder that reads back under its own file name.
std::vector<VaultCacheEntry> VaultCacheList();

// Whether the entry is still within its validity window (cacheHours, or the number of seconds
// in TESSARINE_OFFLINE_CACHE_SECONDS when that is set to 0 or more).
bool VaultCacheFresh(const VaultCacheEntry& entry);

// Deletes the entry file of `vaultId`; a missing file is no error.
void VaultCacheDelete(const std::string& vaultId);

// The cache folder, and the entry file of an identifier (digits kept, every other UTF-16 unit
// replaced by "_", then ".bin"). Empty when there is no application-data folder.
std::u16string VaultCacheDir();
std::u16string VaultCachePath(const std::string& vaultId);

}  // namespace tsn
