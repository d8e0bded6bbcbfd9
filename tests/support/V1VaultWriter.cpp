#include "tests/support/V1VaultWriter.h"

#include <cstring>
#include <vector>

#include "core/crypto/CryptoUtil.h"
#include "core/format/VaultFileFormat.h"
#include "tests/support/TempDir.h"

namespace tsn::test {

// Builds a version-1 vault image in memory and writes it in one call. The header gets the magic
// value, the legacy version, the GCM algorithm, the chunk size in little-endian order and random
// nonces, and SealHeader completes it with the master key and a fresh file key. Each chunk of
// `plain` is then sealed under the file key with a nonce derived from the base nonce and the chunk
// index.
bool WriteV1VaultFile(const std::u16string& path, const uint8_t (&masterKey)[32],
                      const std::string& plain, uint32_t chunkSize) {
  uint8_t header[kVaultHeaderSize] = {};
  std::memcpy(header + kHdrMagic, kVaultMagic, sizeof kVaultMagic);
  header[kHdrVersion] = kVaultLegacyVersion;
  header[kHdrAlgorithm] = kVaultAlgorithmGcm;
  for (int i = 0; i < 4; ++i)
    header[kHdrChunkSize + i] = static_cast<uint8_t>(chunkSize >> (8 * i));
  uint8_t fileKey[32];
  RandomBytes(fileKey, sizeof fileKey);
  RandomBytes(header + kHdrWrapNonce, kGcmNonceSize);
  RandomBytes(header + kHdrV1BaseNonce, kGcmNonceSize);
  std::string err;
  if (!SealHeader(header, masterKey, fileKey, err)) return false;

  std::string out(reinterpret_cast<const char*>(header), sizeof header);
  std::vector<uint8_t> slot(chunkSize + kV1SlotOverhead);
  // Empty `plain` writes the header alone. A size of 2.5 × chunkSize gives three slots, the last
  // holding half a chunk.
  for (uint64_t index = 0; index * chunkSize < plain.size(); ++index) {
    const size_t len = std::min<size_t>(chunkSize, plain.size() - index * chunkSize);
    uint8_t nonce[kGcmNonceSize];
    V1ChunkNonce(header + kHdrV1BaseNonce, index, nonce);
    // The ciphertext fills the first `len` bytes of the slot and the seal's extra bytes follow at
    // slot + len, so each slot written is len + kV1SlotOverhead bytes.
    if (!AesGcmSeal(fileKey, nonce, nullptr, 0, plain.data() + index * chunkSize, len, slot.data(),
                    slot.data() + len)) {
      return false;
    }
    out.append(reinterpret_cast<const char*>(slot.data()), len + kV1SlotOverhead);
  }
  return WriteFileBytes(path, out);
}

}  // namespace tsn::test
