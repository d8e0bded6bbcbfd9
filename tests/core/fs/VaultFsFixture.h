// A vault file system over a temporary backing folder, in both modes, with helpers that lay out
// entries on disk the way the file system stores them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/fs/VaultFsCore.h"
#include "tests/support/TempDir.h"

namespace tsn::test {

class VaultFsFixture : public testing::Test {
 protected:
  VaultFsFixture();

  VaultFsCore& Encrypted() { return *encrypted_; }
  VaultFsCore& Passthrough() { return *passthrough_; }
  const std::u16string& Root() const { return dir_.Path(); }

  // The disk name of a plain segment under the fixture's name key.
  std::u16string DiskName(const std::u16string& plain) const;
  // The full encrypted name bytes of a plain segment.
  std::vector<uint8_t> NameBlob(const std::u16string& plain) const;
  // Makes a folder (under its disk name) inside `parent` and returns its path.
  std::u16string MakeEncryptedFolder(const std::u16string& parent, const std::u16string& plain);
  // Makes an encrypted file holding `data` inside `parent`; returns its backing path.
  std::u16string MakeEncryptedFile(const std::u16string& parent, const std::u16string& plain,
                                   const std::string& data);
  // Makes a long-name shell of the given kind inside `parent`; returns the shell folder.
  std::u16string MakeShell(const std::u16string& parent, const std::u16string& plain, char kind,
                           const std::string& data = {});
  // The plain content of an encrypted file, or "<unreadable>".
  static std::string ReadEncrypted(const std::u16string& path);
  static bool WriteEncrypted(const std::u16string& path, const std::string& data);

  TempDir dir_;
  TempDir outside_;  // a folder that nothing on the volume may reach
  std::unique_ptr<VaultFsCore> encrypted_;
  std::unique_ptr<VaultFsCore> passthrough_;
};

// A plain name whose encrypted form is longer than 200 characters (stored as a shell).
std::u16string LongPlainName(char16_t fill = u'n');

}  // namespace tsn::test
