#include "service/BackingKeyCheck.h"

#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/crypto/CryptoUtil.h"
#include "core/format/VaultFileFormat.h"
#include "core/fs/shells/Layout.h"
#include "core/names/NameCrypto.h"
#include "platform/BackingFolderLock.h"
#include "platform/Directory.h"
#include "platform/File.h"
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

// How many files a look at the folder's file headers opens at most, and how deep it goes.
constexpr int kHeaderSampleFiles = 64;
constexpr int kHeaderSampleDepth = 8;

// Calls `visit` with the header of each regular file below `folder` that starts with the vault
// magic, until it returns false or kHeaderSampleFiles files were opened. Links are not followed.
void VisitVaultHeaders(const std::u16string& folder, int depth, int& opened,
                       const std::function<bool(const uint8_t (&)[kVaultHeaderSize])>& visit,
                       bool& stop) {
  std::optional<sys::FolderListing> listing = sys::FolderListing::Open(folder, depth == 0);
  if (!listing) return;
  sys::FolderEntry entry;
  while (!stop && opened < kHeaderSampleFiles && listing->Next(entry)) {
    const std::u16string path = sys::JoinPath(folder, entry.name);
    if (entry.kind == sys::EntryKind::kFolder) {
      if (depth + 1 < kHeaderSampleDepth) VisitVaultHeaders(path, depth + 1, opened, visit, stop);
      continue;
    }
    if (entry.kind != sys::EntryKind::kFile) continue;
    ++opened;
    auto file = sys::File::Open(path, sys::kAccessRead, sys::kShareAll,
                                sys::Disposition::kOpenExisting);
    uint8_t header[kVaultHeaderSize];
    size_t done = 0;
    if (!file || !file->ReadAt(0, header, sizeof header, &done) || done != sizeof header ||
        std::memcmp(header + kHdrMagic, kVaultMagic, sizeof kVaultMagic) != 0) {
      continue;
    }
    stop = !visit(header);
  }
}

}  // namespace

bool HoldsVaultFiles(const std::u16string& folder) {
  int opened = 0;
  bool found = false;
  VisitVaultHeaders(folder, 0, opened, [&found](const uint8_t (&)[kVaultHeaderSize]) {
    found = true;
    return false;
  }, found);
  return found;
}

bool KeyOpensVaultFiles(const std::u16string& folder, const uint8_t (&masterKey)[32]) {
  int opened = 0;
  int tried = 0;
  bool stop = false;
  bool opens = false;
  VisitVaultHeaders(folder, 0, opened, [&](const uint8_t (&header)[kVaultHeaderSize]) {
    ++tried;
    ParsedHeader parsed;
    std::string err;
    opens = ParseHeader(header, masterKey, parsed, err);
    WipeBytes(parsed.fileKey, sizeof parsed.fileKey);
    return !opens && tried < kKeyCheckSampleNames;
  }, stop);
  return opens || tried == 0;
}

std::string VaultFilesKeyMismatchText(const std::string& shown) {
  return "密钥与此后备目录不符（其中的保险库文件无一能用此密钥打开；请检查 --vault、配置文件夹"
         "或后备目录是否选对）: " + shown;
}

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

bool HoldsNoEntries(const std::u16string& folder) {
  std::optional<sys::FolderListing> listing = sys::FolderListing::Open(folder, true);
  if (!listing) return false;
  sys::FolderEntry entry;
  while (listing->Next(entry)) {
    if (!sys::IsBackingFolderLockName(entry.name)) return false;
  }
  return true;
}

}  // namespace tsn
