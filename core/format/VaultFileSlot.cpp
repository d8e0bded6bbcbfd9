// Sealing and opening of one chunk slot.
#include <cstring>

#include "core/crypto/CryptoUtil.h"
#include "core/format/VaultFileFormat.h"

namespace tsn {

bool OpenSlot(uint16_t version, const uint8_t* fileKey, const uint8_t* v1BaseNonce,
              uint64_t index, const uint8_t* slot, size_t plainLength, uint8_t* plain) {
  if (version == kVaultLegacyVersion) {
    uint8_t nonce[kGcmNonceSize];
    V1ChunkNonce(v1BaseNonce, index, nonce);
    return AesGcmOpen(fileKey, nonce, nullptr, 0, slot, plainLength, slot + plainLength, plain);
  }
  if (IsAllZero(slot, plainLength + kV2SlotOverhead)) {
    std::memset(plain, 0, plainLength);
    return true;
  }
  const uint8_t* cipher = slot + kGcmNonceSize;
  return AesGcmOpen(fileKey, slot, nullptr, 0, cipher, plainLength, cipher + plainLength, plain);
}

bool SealSlot(const uint8_t* fileKey, const uint8_t* plain, size_t plainLength, uint8_t* slot,
              std::string& err) {
  if (!TryRandomBytes(slot, kGcmNonceSize)) {
    err = "CSPRNG 失败(chunk nonce)";
    return false;
  }
  uint8_t* cipher = slot + kGcmNonceSize;
  if (!AesGcmSeal(fileKey, slot, nullptr, 0, plain, plainLength, cipher, cipher + plainLength)) {
    err = "块加密失败";
    return false;
  }
  return true;
}

std::string ChunkAuthError(uint64_t index) {
  return "块 " + std::to_string(index) + " 认证失败（数据遭篡改或损坏）";
}

std::string WithWinError(const char* prefix, uint32_t winErr) {
  return prefix + std::to_string(winErr);
}

}  // namespace tsn
