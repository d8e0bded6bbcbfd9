#include "core/file/SlotReading.h"

#include <openssl/crypto.h>

#include "core/crypto/CryptoUtil.h"
#include "core/format/VaultFileFormat.h"

namespace tsn {

SlotRead ReadOpenSlot(sys::File& file, const SlotSource& source, uint8_t* plain, size_t length,
                      bool* sealed) {
  const bool legacy = source.version == kVaultLegacyVersion;
  uint8_t nonce[kGcmNonceSize];
  uint8_t tag[kGcmTagSize];
  const sys::File::ReadPiece pieces[] = {{nonce, sizeof nonce}, {plain, length}, {tag, sizeof tag}};
  // Format 1 keeps no nonce in its slots: it derives it from the chunk's number.
  const std::span<const sys::File::ReadPiece> slot(legacy ? pieces + 1 : pieces, legacy ? 2 : 3);
  size_t got = 0;
  const bool read = file.ReadScatterAt(source.offset, slot, &got);
  if (!read || got != length + sizeof tag + (legacy ? 0 : sizeof nonce)) {
    OPENSSL_cleanse(plain, length);
    return read ? SlotRead::kCut : SlotRead::kReadFailed;
  }
  // A failed open clears what it decrypted.
  if (!OpenSlotParts(source.version, source.key, source.v1BaseNonce, source.index, nonce, plain,
                     length, tag, plain, sealed)) {
    return SlotRead::kDamaged;
  }
  return SlotRead::kOpened;
}

}  // namespace tsn
