// Keys and byte helpers shared by the tests of vault files.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "core/format/VaultFileFormat.h"

namespace tsn {
class VaultRandomAccessFile;
}

namespace tsn::test {

// One chunk of plain text: the unit in which the tests of vault files give offsets.
inline constexpr uint64_t kC = kVaultChunkSize;
// One stored chunk of a version-2 file: its plain text, nonce and tag.
inline constexpr uint64_t kSlot = kC + kV2SlotOverhead;

// Two fixed master keys: the vault's and a stranger's.
extern const uint8_t kMasterKey[32];
extern const uint8_t kOtherMasterKey[32];

// `length` bytes of a repeatable pseudo-random pattern that never has a zero run of a chunk.
std::string PatternBytes(size_t length, uint64_t seed);

// Equal byte strings; otherwise names the first difference instead of printing megabytes.
testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

// The whole file, or "<missing>".
std::string ReadFileBytes(const std::u16string& path);
// The file's length, or UINT64_MAX when it cannot be read.
uint64_t FileLength(const std::u16string& path);
// Overwrites bytes at `offset` in place.
bool PatchFileBytes(const std::u16string& path, uint64_t offset, const std::string& bytes);
// Inverts every bit of one byte of a file: a change whatever the byte held (a fixed replacement
// byte leaves ciphertext unchanged once in 256 runs).
bool FlipFileByte(const std::u16string& path, uint64_t offset);
// Creates a folder.
bool MakeFolder(const std::u16string& path);
// Up to `length` plain bytes of an open vault file from `offset` (a failed read fails the test).
std::string ReadVaultBytes(VaultRandomAccessFile& file, uint64_t offset, uint64_t length);
// Appends bytes to the end of a file.
bool AppendFileBytes(const std::u16string& path, const std::string& bytes);

}  // namespace tsn::test
