// Shared pieces of the key-acquisition and mount-session tests: a stored login, offline cache
// entries, vault keys and a zero-knowledge vault under a known password.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>

#include "core/crypto/CryptoUtil.h"
#include "core/crypto/KekCrypto.h"
#include "service/AuthClient.h"
#include "service/KeyAcquisition.h"
#include "service/VaultCache.h"
#include "tests/support/FakeVaultService.h"

namespace tsn::test {

using Key = std::array<uint8_t, 32>;

inline Key MakeKey(uint8_t fill) {
  Key key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(fill + i);
  return key;
}

inline Key KeyOf(const SecureBuffer& buffer) {
  Key key{};
  std::memcpy(key.data(), buffer.data(), key.size());
  return key;
}

inline std::string KeyBase64(const Key& key) { return Base64Encode(key.data(), key.size()); }

inline int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Stores `token` as the user's login (the token file).
inline void StoreLogin(const std::string& apiBase, const std::string& token) {
  AuthClient auth(apiBase);
  auth.token = token;
  std::string err;
  ASSERT_TRUE(auth.Save(err)) << err;
}

// A custody entry for `vaultId` written `ageSeconds` ago and valid for `hours`.
inline void CacheCustody(const std::string& vaultId, const Key& key, int hours = 24,
                         int64_t ageSeconds = 0, bool withKey = true) {
  VaultCacheEntry entry;
  entry.vaultId = vaultId;
  entry.wrapMode = "SERVER_CUSTODY";
  entry.apiBase = "https://elsewhere.example";
  entry.algoVer = 2;
  entry.cachedAt = NowSeconds() - ageSeconds;
  entry.cacheHours = hours;
  std::memcpy(entry.mk.data(), key.data(), key.size());
  entry.hasMk = withKey;
  std::string err;
  ASSERT_TRUE(VaultCacheWrite(entry, err)) << err;
}

// A zero-knowledge key wrapped under a cheap password-derived key.
struct ZkMaterial {
  std::string kdfParams;
  std::string blob;
};

inline KdfParams CheapParams() {
  KdfParams params = NewKdfParams();
  params.m = kKdfMinMemoryKiB;
  params.t = 1;
  return params;
}

inline bool DeriveFrom(const std::string& password, const KdfParams& params,
                       unsigned char (&kek)[32], std::string& err) {
  return DeriveKek(reinterpret_cast<const uint8_t*>(password.data()), password.size(), params,
                   kek, err);
}

inline ZkMaterial WrapUnderPassword(const Key& key, const std::string& password) {
  const KdfParams params = CheapParams();
  ZkMaterial zk;
  zk.kdfParams = KdfParamsToJson(params);
  unsigned char kek[32];
  std::string err;
  EXPECT_TRUE(DeriveFrom(password, params, kek, err)) << err;
  uint8_t raw[32];
  std::memcpy(raw, key.data(), sizeof raw);
  zk.blob = WrapMasterKey(raw, kek, zk.kdfParams);
  return zk;
}

// A password callback that types `password` and counts its calls.
inline PromptKekFn TypePassword(const std::string& password, int* calls) {
  return [password, calls](const KdfParams& params, unsigned char (&kek)[32], std::string& err) {
    if (calls) ++*calls;
    return DeriveFrom(password, params, kek, err);
  };
}

}  // namespace tsn::test
