// The 128-byte header of a vault file and the slot arithmetic behind it.
#include <openssl/crypto.h>

#include <cstring>

#include "core/crypto/CryptoUtil.h"
#include "core/format/VaultFileFormat.h"

namespace tsn {
namespace {

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Stores least significant byte first, the inverse of HeaderChunkSize: the usual chunk size
// 1048576 (0x00100000) becomes bytes 00 00 10 00.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Associated data of the FileKey wrap: header bytes [0,11) then [71,83).
void WrapAad(const uint8_t* header, uint8_t (&aad)[kWrapAadSize]) {
  // 11 bytes of magic, version, algorithm and chunk size, then the 12 bytes at [71,83), making the
  // 23 of kWrapAadSize; the FileKey unwraps only while those fields are unchanged.
  std::memcpy(aad, header, kHdrWrapNonce);
  std::memcpy(aad + kHdrWrapNonce, header + kHdrV1BaseNonce, kHdrMac - kHdrV1BaseNonce);
}

// HMAC-SHA-256 over header bytes [0,83) keyed with the master key.
bool HeaderMac(const uint8_t* header, const uint8_t (&masterKey)[32], uint8_t (&mac)[32]) {
  // The MAC covers the wrapped key and its tag at [23,71) as well; only its first kHeaderMacSize
  // bytes are stored.
  return Hmac256(masterKey, sizeof masterKey, header, kHdrMac, mac);
}

// The fields of a new version-2 header that are neither random nor sealed; the rest is zero.
void PlainHeaderFields(uint32_t chunkSize, uint8_t (&header)[kVaultHeaderSize]) {
  // Zeroing the whole header first leaves the reserved area and [71,83) zero, which ParseHeader
  // demands of a version-2 header.
  std::memset(header, 0, sizeof header);
  std::memcpy(header + kHdrMagic, kVaultMagic, sizeof kVaultMagic);
  PutLe16(header + kHdrVersion, kVaultVersion);
  header[kHdrAlgorithm] = kVaultAlgorithmGcm;
  PutLe32(header + kHdrChunkSize, chunkSize);
}

}  // namespace

ParsedHeader::~ParsedHeader() { OPENSSL_cleanse(fileKey, sizeof fileKey); }

uint16_t HeaderVersion(const uint8_t* header) {
  return static_cast<uint16_t>(header[kHdrVersion] | (header[kHdrVersion + 1] << 8));
}

uint32_t HeaderChunkSize(const uint8_t* header) {
  uint32_t v = 0;
  // Walks from byte 3 down to byte 0, so byte 0 ends up least significant, matching PutLe32.
  for (int i = 3; i >= 0; --i) v = (v << 8) | header[kHdrChunkSize + i];
  return v;
}

bool SealHeader(uint8_t (&header)[kVaultHeaderSize], const uint8_t (&masterKey)[32],
                const uint8_t (&fileKey)[32], std::string& err) {
  // The key is wrapped before the MAC is computed because the MAC covers the wrapped key and tag;
  // the other order would authenticate stale bytes. On failure the header is left partly written.
  uint8_t aad[kWrapAadSize];
  WrapAad(header, aad);
  if (!AesGcmSeal(masterKey, header + kHdrWrapNonce, aad, sizeof aad, fileKey, sizeof fileKey,
                  header + kHdrWrappedKey, header + kHdrWrapTag)) {
    err = "FileKey 包裹加密失败";
    return false;
  }
  uint8_t mac[32];
  if (!HeaderMac(header, masterKey, mac)) {
    err = "头部 MAC 计算失败";
    return false;
  }
  std::memcpy(header + kHdrMac, mac, kHeaderMacSize);
  return true;
}

bool BuildHeaderV2(const uint8_t (&masterKey)[32], const uint8_t (&fileKey)[32],
                   uint32_t chunkSize, uint8_t (&header)[kVaultHeaderSize], std::string& err) {
  PlainHeaderFields(chunkSize, header);
  // A fresh wrap nonce for each header, so one master key never wraps twice under the same nonce.
  if (!TryRandomBytes(header + kHdrWrapNonce, kGcmNonceSize)) {
    err = "CSPRNG 失败(wrap_nonce)";
    return false;
  }
  return SealHeader(header, masterKey, fileKey, err);
}

bool BuildNewFileHeader(const uint8_t (&masterKey)[32], uint8_t (&fileKey)[32], uint32_t chunkSize,
                        uint8_t (&header)[kVaultHeaderSize], std::string& err) {
  // Each system call is costly on a busy host: the key and the nonce in one draw.
  uint8_t drawn[sizeof fileKey + kGcmNonceSize];
  // On failure the caller's key buffer is wiped before returning.
  if (!TryRandomBytes(drawn, sizeof drawn)) {
    OPENSSL_cleanse(fileKey, sizeof fileKey);
    err = "CSPRNG 失败(FileKey)";
    return false;
  }
  std::memcpy(fileKey, drawn, sizeof fileKey);
  // Must come before the nonce is copied in, since it zeroes the whole header.
  PlainHeaderFields(chunkSize, header);
  std::memcpy(header + kHdrWrapNonce, drawn + sizeof fileKey, kGcmNonceSize);
  // The draw holds a copy of the key, so it is wiped as soon as both parts are placed.
  OPENSSL_cleanse(drawn, sizeof drawn);
  if (SealHeader(header, masterKey, fileKey, err)) return true;
  OPENSSL_cleanse(fileKey, sizeof fileKey);
  return false;
}

bool ParseHeader(const uint8_t (&header)[kVaultHeaderSize], const uint8_t (&masterKey)[32],
                 ParsedHeader& out, std::string& err) {
  // Cheap structural checks come first and the MAC before the unwrap, so a wrong master key is
  // reported as a MAC failure.
  if (std::memcmp(header + kHdrMagic, kVaultMagic, sizeof kVaultMagic) != 0) {
    err = "魔数不匹配（非 Tessarine 密文文件）";
    return false;
  }
  const uint16_t version = HeaderVersion(header);
  if (version != kVaultVersion && version != kVaultLegacyVersion) {
    err = "不支持的格式版本: " + std::to_string(version);
    return false;
  }
  if (header[kHdrAlgorithm] != kVaultAlgorithmGcm) {
    err = "不支持的算法标识: " + std::to_string(header[kHdrAlgorithm]);
    return false;
  }
  const uint32_t chunkSize = HeaderChunkSize(header);
  // Rejecting 0 also keeps the slot arithmetic below from dividing by zero.
  if (chunkSize < 1 || chunkSize > kVaultMaxChunkSize) {
    err = "非法块大小";
    return false;
  }
  if (!IsAllZero(header + kHdrReserved, kVaultHeaderSize - kHdrReserved)) {
    err = "头部保留区非零（文件损坏或遭篡改）";
    return false;
  }
  // Only version 1 keeps a base nonce at [71,83); in version 2 those bytes must stay zero.
  if (version == kVaultVersion && !IsAllZero(header + kHdrV1BaseNonce, kHdrMac - kHdrV1BaseNonce)) {
    err = "v2 头部 [71,83) 应为全零（文件损坏或遭篡改）";
    return false;
  }
  uint8_t mac[32];
  const bool macOk = HeaderMac(header, masterKey, mac) &&
                     CRYPTO_memcmp(mac, header + kHdrMac, kHeaderMacSize) == 0;
  if (!macOk) {
    err = "头部 MAC 校验失败（主密钥不匹配或文件遭篡改）";
    return false;
  }
  uint8_t aad[kWrapAadSize];
  WrapAad(header, aad);
  if (!AesGcmOpen(masterKey, header + kHdrWrapNonce, aad, sizeof aad, header + kHdrWrappedKey,
                  sizeof out.fileKey, header + kHdrWrapTag, out.fileKey)) {
    err = "FileKey 解包失败";
    return false;
  }
  out.version = version;
  out.chunkSize = chunkSize;
  // A version-2 result keeps its zeroed base nonce.
  if (version == kVaultLegacyVersion) {
    std::memcpy(out.v1BaseNonce, header + kHdrV1BaseNonce, sizeof out.v1BaseNonce);
  }
  return true;
}

uint64_t SlotOverhead(uint16_t version) {
  // Any version other than 1 is treated as version 2.
  return version == kVaultLegacyVersion ? kV1SlotOverhead : kV2SlotOverhead;
}

uint64_t ChunkCountOf(uint64_t plainSize, uint32_t chunkSize) {
  // Rounds up: 2500000 bytes in 1048576-byte chunks give 2 + 1 = 3 chunks.
  return plainSize / chunkSize + (plainSize % chunkSize != 0 ? 1 : 0);
}

uint64_t SlotOffset(uint64_t index, uint32_t chunkSize, uint64_t overhead) {
  // Slot 2 with 1 MiB chunks and overhead 28 starts at 128 + 2 × 1048604 = 2097336.
  return kVaultHeaderSize + index * (chunkSize + overhead);
}

std::optional<uint64_t> PlainSizeFromLength(uint64_t fileLength, uint32_t chunkSize,
                                            uint64_t overhead) {
  // With chunk 1048576 and overhead 28, a length of 128 + 1048604 + 100 gives 2 slots, the last of
  // 100 bytes, and a plain size of 1048704 − 56 = 1048648; a last slot of 20 bytes is rejected.
  if (fileLength < kVaultHeaderSize || chunkSize == 0) return std::nullopt;
  const uint64_t body = fileLength - kVaultHeaderSize;
  if (body == 0) return 0;
  const uint64_t slot = chunkSize + overhead;
  const uint64_t slots = body / slot + (body % slot != 0 ? 1 : 0);
  // The last slot must carry at least one byte of plaintext beyond its overhead; checking the
  // whole body against n overheads alone would let a multi-slot file end in a torn slot.
  const uint64_t lastSlot = body - (slots - 1) * slot;
  if (lastSlot <= overhead) return std::nullopt;
  return body - slots * overhead;
}

uint64_t ExactFileLength(uint64_t plainSize, uint32_t chunkSize, uint64_t overhead) {
  // The exact inverse of PlainSizeFromLength for any non-negative plain size.
  return kVaultHeaderSize + plainSize + ChunkCountOf(plainSize, chunkSize) * overhead;
}

void V1ChunkNonce(const uint8_t* baseNonce, uint64_t index, uint8_t* nonce) {
  std::memcpy(nonce, baseNonce, kGcmNonceSize);
  // Byte i of the index mask is taken from the top down, so index 1 flips only the low bit of
  // nonce[11].
  for (int i = 0; i < 8; ++i) nonce[4 + i] ^= static_cast<uint8_t>(index >> (8 * (7 - i)));
}

bool IsAllZero(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Every byte equals its successor and the first is zero.
  return length == 0 || (p[0] == 0 && std::memcmp(p, p + 1, length - 1) == 0);
}

}  // namespace tsn
