// Writes legacy (version 1) vault files, which the system only reads, for tests of reading and
// migrating them.
#pragma once

#include <cstdint>
#include <string>

namespace tsn::test {

// Encrypts `plain` into a version-1 file at `path` (replacing it) under `masterKey`, with the
// given chunk size, a random FileKey and a random base nonce. False on any failure.
bool WriteV1VaultFile(const std::u16string& path, const uint8_t (&masterKey)[32],
                      const std::string& plain, uint32_t chunkSize = 1048576);

}  // namespace tsn::test
