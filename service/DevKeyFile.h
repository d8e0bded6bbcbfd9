// The offline development key: created once, when absent, and read back on every later use.
#pragma once

#include <string>

#include "core/crypto/CryptoUtil.h"

namespace tsn {

// The key file's path, or empty when there is no application-data folder.
std::u16string DevKeyPath();

// Reads the 32-byte key into `key`, or creates the file with a fresh random key when there is no
// file yet. A file that exists but cannot be read back is never replaced: the data of the vaults
// mounted under it would be lost. False when no key can be had, with `err` naming the file and
// the reason. Throws when the random generator fails.
bool LoadOrCreateDevKey(SecureBuffer& key, std::string& err);

}  // namespace tsn
