// Sealing and opening of one chunk slot.
#include <cstring>

#include "core/crypto/CryptoUtil.h"
#include "core/format/VaultFileFormat.h"
#include "platform/WinError.h"

namespace tsn {

bool OpenSlot(uint16_t version, const uint8_t* fileKey, const uint8_t* v1BaseNonce,
              uint64_t index, const uint8_t* slot, size_t plainLength, uint8_t* plain) {
  // A legacy slot holds only the ciphertext and then the tag, and its nonce is derived later from
  // the base nonce and the index. Every other slot starts with its own nonce. In both layouts the
  // tag follows the ciphertext at plainLength bytes.
  const uint8_t* cipher = version == kVaultLegacyVersion ? slot : slot + kGcmNonceSize;
  return OpenSlotParts(version, fileKey, v1BaseNonce, index, slot, cipher, plainLength,
                       cipher + plainLength, plain);
}

bool OpenSlotParts(uint16_t version, const uint8_t* fileKey, const uint8_t* v1BaseNonce,
                   uint64_t index, const uint8_t* nonce, const uint8_t* cipher,
                   size_t plainLength, const uint8_t* tag, uint8_t* plain, bool* sealed) {
  uint8_t derived[kGcmNonceSize];
  // Legacy slots never store a nonce. A newer slot whose nonce, tag and ciphertext are all zero
  // was never sealed, so it opens as plainLength zero bytes with `sealed` false and skips
  // authentication.
  if (version == kVaultLegacyVersion) {
    V1ChunkNonce(v1BaseNonce, index, derived);
    nonce = derived;
  } else if (IsAllZero(nonce, kGcmNonceSize) && IsAllZero(tag, kGcmTagSize) &&
             IsAllZero(cipher, plainLength)) {
    std::memset(plain, 0, plainLength);
    if (sealed != nullptr) *sealed = false;
    return true;
  }
  if (!AesGcmOpen(fileKey, nonce, nullptr, 0, cipher, plainLength, tag, plain)) return false;
  if (sealed != nullptr) *sealed = true;
  return true;
}

bool SealSlot(const uint8_t* fileKey, const uint8_t* plain, size_t plainLength, uint8_t* slot,
              std::string& err) {
  // A fresh random nonce for each seal is written first, so the slot reads back as nonce,
  // ciphertext, tag.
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

// The system's text for the error follows the prefix directly.
std::string WithWinError(const char* prefix, uint32_t winErr) {
  return prefix + sys::WinErrorText(winErr);
}

}  // namespace tsn
