/*
 * Builds two vault cores over the same temporary backing folder and master key, one encrypting and
 * one in passthrough mode, and lays out backing entries directly on disk. Disk names and name
 * blobs all come from the encrypted core's translator, so the helpers rely on the constructor
 * having made it. File content is written and read through VaultRandomAccessFile under the fixture
 * key.
 */
#include "tests/core/fs/VaultFsFixture.h"

#include "core/file/FileCrypto.h"
#include "core/names/NameCrypto.h"
#include "platform/Directory.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "tests/support/VaultFixtures.h"

namespace tsn::test {

VaultFsFixture::VaultFsFixture() {
  encrypted_ = std::make_unique<VaultFsCore>(VaultOptions{dir_.Path(), false, 1ull << 30, u"Vault"},
                                             kMasterKey);
  passthrough_ = std::make_unique<VaultFsCore>(
      VaultOptions{dir_.Path(), true, 1ull << 30, u"Plain"}, kMasterKey);
}

std::u16string VaultFsFixture::DiskName(const std::u16string& plain) const {
  return ToUtf16(encrypted_->Translator().MapSegment(plain).diskName);
}

std::vector<uint8_t> VaultFsFixture::NameBlob(const std::u16string& plain) const {
  return encrypted_->Translator().MapSegment(plain).blob;
}

std::u16string VaultFsFixture::MakeEncryptedFolder(const std::u16string& parent,
                                                   const std::u16string& plain) {
  const std::u16string path = sys::JoinPath(parent, DiskName(plain));
  EXPECT_TRUE(sys::CreateFolder(path));
  return path;
}

std::u16string VaultFsFixture::MakeEncryptedFile(const std::u16string& parent,
                                                 const std::u16string& plain,
                                                 const std::string& data) {
  const std::u16string path = sys::JoinPath(parent, DiskName(plain));
  EXPECT_TRUE(WriteEncrypted(path, data));
  return path;
}

std::u16string VaultFsFixture::MakeShell(const std::u16string& parent, const std::u16string& plain,
                                         char kind, const std::string& data) {
  const std::u16string shell = sys::JoinPath(parent, DiskName(plain));
  // The plain name must map to a shortened disk name; if it does not, the expectation fails but
  // the folder and meta are still made.
  EXPECT_TRUE(IsShortenedName(ToUtf8(sys::LastPathSegment(shell))));
  EXPECT_TRUE(sys::CreateFolder(shell));
  // The meta file records the kind and the full encrypted name blob.
  EXPECT_TRUE(VaultFsCore::WriteShortMeta(shell, kind, NameBlob(plain)));
  // Only a file shell gets a content file named "c"; any other kind stays a folder holding just
  // its meta.
  if (kind == 'F') {
    EXPECT_TRUE(WriteEncrypted(sys::JoinPath(shell, u"c"), data));
  }
  return shell;
}

std::string VaultFsFixture::ReadEncrypted(const std::u16string& path) {
  VaultRandomAccessFile file;
  std::string err;
  if (!file.Open(path, kMasterKey, false, err)) return "<unreadable>";
  // The buffer is sized from the header's plain size, and a short read counts as unreadable too,
  // so a partial result never comes back.
  std::string data(file.PlainSize(), '\0');
  uint64_t done = 0;
  if (!file.ReadAt(0, data.data(), data.size(), done, err) || done != data.size()) {
    return "<unreadable>";
  }
  return data;
}

bool VaultFsFixture::WriteEncrypted(const std::u16string& path, const std::string& data) {
  VaultRandomAccessFile file;
  std::string err;
  if (!file.Open(path, kMasterKey, true, err)) return false;
  // Empty data skips the write, leaving only what Open and Flush produce.
  if (!data.empty() && !file.WriteAt(0, data.data(), data.size(), err)) return false;
  return file.Flush(err);
}

std::u16string LongPlainName(char16_t fill) { return std::u16string(150, fill); }

}  // namespace tsn::test
