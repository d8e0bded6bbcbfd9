#include "service/BackingKeyCheck.h"

#include <optional>
#include <string_view>
#include <vector>

#include "core/crypto/CryptoUtil.h"
#include "core/fs/VaultFsShellLayout.h"
#include "core/names/NameCrypto.h"
#include "platform/BackingFolderLock.h"
#include "platform/Directory.h"
#include "platform/Path.h"
#include "platform/Utf.h"

namespace tsn {
namespace {

// The encrypted name of a vault entry as its folder lists it: the name itself in its direct
// form, or the blob in the meta file of a shortened entry's shell folder. Nothing for any other
// entry.
std::optional<std::vector<uint8_t>> EncryptedName(const std::u16string& folder,
                                                  const sys::FolderEntry& entry) {
  const std::string name = ToUtf8(entry.name);
  if (IsShortenedName(name)) {
    char kind = 0;
    std::vector<uint8_t> blob;
    if (entry.kind != sys::EntryKind::kFolder ||
        !ShellLayout::ReadMeta(sys::JoinPath(folder, entry.name), kind, blob)) {
      return std::nullopt;
    }
    return blob;
  }
  if (!HasEncryptedNameForm(entry.name)) return std::nullopt;
  return Base64UrlDecode(name);
}

// True for a name the vault itself writes: an encrypted or shortened name, or the temporary
// file of one that an interrupted write or migration left behind.
bool IsVaultName(std::u16string_view name) {
  for (const std::u16string_view suffix : {std::u16string_view(u".tmp"), std::u16string_view(u".v2tmp")}) {
    if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
      name.remove_suffix(suffix.size());
      break;
    }
  }
  return HasEncryptedNameForm(name) || IsShortenedName(ToUtf8(name));
}

}  // namespace

bool KeyOpensFolderNames(const std::u16string& folder, const uint8_t (&masterKey)[32]) {
  std::optional<sys::FolderListing> listing = sys::FolderListing::Open(folder, true);
  if (!listing) return true;
  std::string nameKey = DeriveNameKey(masterKey);
  sys::FolderEntry entry;
  int tried = 0;
  bool opened = false;
  while (!opened && tried < kKeyCheckSampleNames && listing->Next(entry)) {
    const std::optional<std::vector<uint8_t>> blob = EncryptedName(folder, entry);
    if (!blob) continue;
    ++tried;
    opened = DecryptNameRaw(*blob, nameKey).has_value();
  }
  WipeBytes(nameKey.data(), nameKey.size());
  return opened || tried == 0;
}

std::string KeyMismatchText(const std::string& shown) {
  return "密钥与此后备目录不符（其中的加密文件名无一能用此密钥解开；请检查 --vault、配置文件夹"
         "或后备目录是否选对）: " + shown;
}

bool HoldsNoVaultEntries(const std::u16string& folder) {
  std::optional<sys::FolderListing> listing = sys::FolderListing::Open(folder, true);
  if (!listing) return false;
  sys::FolderEntry entry;
  bool foreign = false;
  while (listing->Next(entry)) {
    if (sys::IsBackingFolderLockName(entry.name)) continue;
    if (IsVaultName(entry.name)) return false;
    foreign = true;
  }
  return foreign;
}

}  // namespace tsn
