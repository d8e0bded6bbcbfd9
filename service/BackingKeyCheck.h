// Whether a master key is the key of a backing folder's vault, judged by the folder's entry
// names before the folder is mounted or migrated: a key that opens none of them would show an
// empty drive, and files written through it would mix two keys in one folder. And whether a
// folder is no vault at all: mounted, its own files would be hidden and the vault's mixed in.
#pragma once

#include <cstdint>
#include <string>

namespace tsn {

// How many names of the folder's own entries are tried at most.
inline constexpr int kKeyCheckSampleNames = 16;

// False when the folder holds vault entries (entries named like encrypted names, and shortened
// entries whose shell folder holds a meta record) and the encrypted name of none of the first
// kKeyCheckSampleNames of them decrypts under the key. True when one
// does, when there are none (a new or empty vault, a folder of plain files), and when the folder
// cannot be listed (the mount then tells why).
bool KeyOpensFolderNames(const std::u16string& folder, const uint8_t (&masterKey)[32]);

// What a refusal of a key that KeyOpensFolderNames turned down says, naming the folder as shown.
std::string KeyMismatchText(const std::string& shown);

// True when the folder holds entries and none of them is a vault entry (an encrypted or
// shortened name, or the temporary file of one) or the lock file. False for an empty folder,
// one that holds only the lock file, and one that cannot be listed.
bool HoldsNoVaultEntries(const std::u16string& folder);

// True when the folder can be listed and holds nothing but, perhaps, the lock file: a new vault.
bool HoldsNoEntries(const std::u16string& folder);

// A version-1 vault keeps its names plain, so that only its files' headers tell it from a folder
// of ordinary files. True when a regular file below the folder (at most 64 looked at, links not
// followed) starts with the vault's magic.
bool HoldsVaultFiles(const std::u16string& folder);

// False when the folder holds vault files (as HoldsVaultFiles finds them) and the header of
// none of the first kKeyCheckSampleNames of them opens under the key; true otherwise.
bool KeyOpensVaultFiles(const std::u16string& folder, const uint8_t (&masterKey)[32]);

// What a refusal of a key that KeyOpensVaultFiles turned down says.
std::string VaultFilesKeyMismatchText(const std::string& shown);

}  // namespace tsn
