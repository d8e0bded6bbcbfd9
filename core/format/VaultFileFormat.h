// Layout of an encrypted vault file, shared by the whole-file codec and the random-access file:
// the 128-byte header with its builder and parser, the chunk slots and the plain-size rule.
// Files are read and written through core/file/FileCrypto.h; the layers above look here only for
// the layout itself (the migrator, the file system's size rule).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tsn {

constexpr size_t kVaultHeaderSize = 128;
constexpr uint32_t kVaultChunkSize = 1048576;  // the chunk size of every file the system writes
constexpr uint32_t kVaultMaxChunkSize = 16777216;
constexpr uint16_t kVaultVersion = 2;
constexpr uint16_t kVaultLegacyVersion = 1;
constexpr uint8_t kVaultAlgorithmGcm = 1;
constexpr uint64_t kV2SlotOverhead = 28;  // nonce + tag
constexpr uint64_t kV1SlotOverhead = 16;  // tag only
constexpr size_t kWrapAadSize = 23;
constexpr size_t kHeaderMacSize = 16;

// Header field offsets.
constexpr size_t kHdrMagic = 0;
constexpr size_t kHdrVersion = 4;
constexpr size_t kHdrAlgorithm = 6;
constexpr size_t kHdrChunkSize = 7;
constexpr size_t kHdrWrapNonce = 11;
constexpr size_t kHdrWrappedKey = 23;
constexpr size_t kHdrWrapTag = 55;
constexpr size_t kHdrV1BaseNonce = 71;
constexpr size_t kHdrMac = 83;
constexpr size_t kHdrReserved = 99;

constexpr char kVaultMagic[4] = {'V', 'D', 'F', 'S'};

// What ParseHeader finds in an authenticated header. The FileKey is wiped on destruction.
struct ParsedHeader {
  uint16_t version = 0;
  uint32_t chunkSize = 0;
  uint8_t fileKey[32] = {};
  uint8_t v1BaseNonce[12] = {};

  ParsedHeader() = default;
  ParsedHeader(const ParsedHeader&) = delete;
  ParsedHeader& operator=(const ParsedHeader&) = delete;
  ~ParsedHeader();
};

// Builds a version-2 header with a fresh wrap nonce.
bool BuildHeaderV2(const uint8_t (&masterKey)[32], const uint8_t (&fileKey)[32],
                   uint32_t chunkSize, uint8_t (&header)[kVaultHeaderSize], std::string& err);

// Draws a new FileKey and builds the version-2 header that wraps it: the key and the wrap nonce
// come from one request to the generator. On failure the key is wiped.
bool BuildNewFileHeader(const uint8_t (&masterKey)[32], uint8_t (&fileKey)[32], uint32_t chunkSize,
                        uint8_t (&header)[kVaultHeaderSize], std::string& err);

// Checks a header in a fixed order, authenticates it with the master key and unwraps the
// FileKey. The first failing check names the error.
bool ParseHeader(const uint8_t (&header)[kVaultHeaderSize], const uint8_t (&masterKey)[32],
                 ParsedHeader& out, std::string& err);

// Wraps the FileKey into a header whose fields [0,23) and [71,83) are already set, then
// computes its MAC. BuildHeaderV2 ends with this; tests build legacy headers with it.
bool SealHeader(uint8_t (&header)[kVaultHeaderSize], const uint8_t (&masterKey)[32],
                const uint8_t (&fileKey)[32], std::string& err);

uint16_t HeaderVersion(const uint8_t* header);
uint32_t HeaderChunkSize(const uint8_t* header);

// Bytes a slot adds to its plaintext: 28 in version 2, 16 in version 1.
uint64_t SlotOverhead(uint16_t version);

// Chunks of a plain size (rounded up).
uint64_t ChunkCountOf(uint64_t plainSize, uint32_t chunkSize);

// Where slot `index` starts.
uint64_t SlotOffset(uint64_t index, uint32_t chunkSize, uint64_t overhead);

// The plain size of a file of `fileLength` bytes, or nothing when that length cannot be the
// length of a file of this layout (below the header, or ending in a slot without plaintext).
std::optional<uint64_t> PlainSizeFromLength(uint64_t fileLength, uint32_t chunkSize,
                                            uint64_t overhead);

// The exact length of a file holding `plainSize` bytes.
uint64_t ExactFileLength(uint64_t plainSize, uint32_t chunkSize, uint64_t overhead);

// Version 1: the nonce of chunk `index`, the base with bytes 4 to 11 XORed with the index as a
// big-endian 64-bit number.
void V1ChunkNonce(const uint8_t* baseNonce, uint64_t index, uint8_t* nonce);

bool IsAllZero(const void* data, size_t length);

// Opens chunk `index` from its slot (`plainLength` + the version's overhead bytes) into
// `plain`. An all-zero version-2 slot is a hole and gives zeros. False when the chunk does not
// authenticate; `plain` then holds zeros.
bool OpenSlot(uint16_t version, const uint8_t* fileKey, const uint8_t* v1BaseNonce,
              uint64_t index, const uint8_t* slot, size_t plainLength, uint8_t* plain);
// OpenSlot for a slot given as its parts: `nonce` (version 2 only; version 1 derives it),
// `cipher` and `tag`. `plain` may be `cipher` itself. `sealed` (optional) tells a sealed slot
// from a hole.
bool OpenSlotParts(uint16_t version, const uint8_t* fileKey, const uint8_t* v1BaseNonce,
                   uint64_t index, const uint8_t* nonce, const uint8_t* cipher,
                   size_t plainLength, const uint8_t* tag, uint8_t* plain,
                   bool* sealed = nullptr);

// Seals `plainLength` bytes into a version-2 slot (`plainLength` + 28 bytes) under a fresh
// nonce.
bool SealSlot(const uint8_t* fileKey, const uint8_t* plain, size_t plainLength, uint8_t* slot,
              std::string& err);

// "块 <index> 认证失败（数据遭篡改或损坏）"
std::string ChunkAuthError(uint64_t index);

// A message prefix followed by the system's own words for a Windows error number
// (sys::WinErrorText: the words alone here, the words and the number on Windows).
std::string WithWinError(const char* prefix, uint32_t winErr);

}  // namespace tsn
